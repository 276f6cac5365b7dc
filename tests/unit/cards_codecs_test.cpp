#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cards/codecs.h"

namespace toblix {
namespace {

using Bytes = std::vector<int>;

// Widens the bytes to int, so that they compare with the literal lists and a failure prints
// numbers rather than characters. The count must not exceed the size of the array.
Bytes Numbers(const DateNumbers& numbers, std::size_t count) {
  return Bytes(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(count));
}

Bytes Packed(const PackedDateTime& packed) {
  return Bytes(packed.begin(), packed.end());
}

TEST(ParseHexValue, ReadsAsPercentLx) {
  // Reading stops at the first character that is no hex digit, so "12G4" gives 0x12, which is 18.
  // Text without leading digits gives 0, and a minus sign wraps the value to 32 bits.
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"ff", 255}, {"0x1F", 31}, {"1f", 31},         {"12G4", 18}, {"  abc", 0xABC}, {"ABCDEF12", 0xABCDEF12},
      {"", 0},     {"zz", 0},    {"-1", 0xFFFFFFFF},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseHexValue(text), value) << text;
}

TEST(ReverseBytes, CopiesCountBytesInReverse) {
  const std::array<std::uint8_t, 4> little{0x04, 0x03, 0x02, 0x01};
  struct Case {
    std::int32_t count;
    Bytes expected;
  };
  // A count below four takes the first bytes of the source, not the last: 3 turns 04 03 02 into 02
  // 03 04. Zero and negative counts write nothing.
  const Case cases[] = {
      {4, {0x01, 0x02, 0x03, 0x04, 0xEE}},
      {3, {0x02, 0x03, 0x04, 0xEE, 0xEE}},
      {0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {-2, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 5> out;
    // The filler shows which bytes were left alone; the fifth lies past the largest count and must
    // survive in every case.
    out.fill(0xEE);
    ReverseBytes(out, little, c.count);
    EXPECT_EQ(Bytes(out.begin(), out.end()), c.expected) << "count " << c.count;
  }
}

struct SplitCase {
  std::string text;
  Bytes expected;  // the first pieces; the rest of the 16 must be 0
};

// Tests are named by their case, not by the bytes of the struct.
[[maybe_unused]] void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.text;
}

class ParseDateNumbersTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ParseDateNumbersTest, SplitsIntoDecimalPieces) {
  DateNumbers numbers;
  // Without the filler, entries that the parser failed to clear could pass for the zeros expected
  // after the last piece.
  numbers.fill(0xEE);
  ParseDateNumbers(GetParam().text, numbers);
  Bytes expected = GetParam().expected;
  expected.resize(16, 0);
  EXPECT_EQ(Numbers(numbers, 16), expected);
}

// Each piece keeps only its low byte: 2009 is 0x7D9, so 0xD9, or 217. A second space in a row adds
// no piece, whereas a second dash encloses an empty one.
INSTANTIATE_TEST_SUITE_P(Cases, ParseDateNumbersTest,
                         ::testing::Values(SplitCase{"09-12-31 14:30:58", {9, 12, 31, 14, 30, 58}},
                                           SplitCase{"09-12-31  14:30:58", {9, 12, 31, 14, 30, 58}},
                                           SplitCase{"2009-12-31 14:30:58", {217, 12, 31, 14, 30, 58}},
                                           // An empty piece gives 0, a trailing separator one more 0.
                                           SplitCase{"09--31 ", {9, 0, 31, 0}},
                                           // Leading spaces are not skipped: they end an empty piece each.
                                           SplitCase{" 7", {0, 7}}, SplitCase{"09-12", {9, 12}},
                                           SplitCase{"", {0}},
                                           // Over-long pieces are cut to their first 15 characters.
                                           SplitCase{"000000000000001999-5", {1, 5}}));

TEST(ParseDateNumbers, AnOverLongPieceIsCutToFifteenCharacters) {
  // "123456789012345" overflows 32 bits: %d saturates at 2^31 - 1, low byte 0xFF.
  DateNumbers numbers{};
  ParseDateNumbers("12345678901234567890-3", numbers);
  EXPECT_EQ(numbers[0], 0xFF);
  EXPECT_EQ(numbers[1], 3);
  // The cut keeps the first 15 characters: 15 zeros then 7 read as 0.
  ParseDateNumbers("0000000000000007-4", numbers);
  EXPECT_EQ(numbers[0], 0);
  EXPECT_EQ(numbers[1], 4);
}

TEST(ParseDateNumbers, PiecesBeyondSixteenAreDropped) {
  std::string text;
  // Forty pieces, each with its separator, run well past the sixteen that are kept; the first
  // sixteen must come out undisturbed by the surplus.
  for (int i = 1; i <= 40; ++i) text += std::to_string(i) + "-";
  DateNumbers numbers{};
  ParseDateNumbers(text, numbers);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i + 1);
}

TEST(ParseClockNumbers, ReadsPiecesAsHexadecimal) {
  // The same date gives other bytes than in the decimal parser: "12" becomes 0x12, not 12. In "1g"
  // the digits end at the g, which leaves 1.
  const SplitCase cases[] = {
      {"09-12-31 14:30:58", {0x09, 0x12, 0x31, 0x14, 0x30, 0x58}},
      {"2009-12-31 14:30:58", {0x09, 0x12, 0x31, 0x14, 0x30, 0x58}},
      {"ff:1g", {0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    DateNumbers numbers;
    numbers.fill(0xEE);
    ParseClockNumbers(c.text, numbers);
    EXPECT_EQ(Numbers(numbers, c.expected.size()), c.expected) << c.text;
    // Only the entry right after the last piece is checked for clearing here, not the whole
    // remainder.
    EXPECT_EQ(numbers[c.expected.size()], 0) << c.text;
  }
}

TEST(ParseNumberTexts, ReadDateAndTimeAsOneJoinedText) {
  // The two-text forms must match parsing the date, one space and the time as a single text. The
  // second pair thus has two spaces in a row, and the last has 9 + 8 = 17 pieces, one more than is
  // kept.
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"09-12-31", "14:30:58"},
      {"09-12-31", " 14:30:58"},
      {"", ""},
      {"09-12", ""},
      {"1-2-3-4-5-6-7-8-9", "a:b:c:d:e:f:g:h"},
  };
  for (const auto& [date, time] : pairs) {
    const std::string joined = std::string(date) + " " + std::string(time);
    DateNumbers expected{}, actual{};
    ParseDateNumbers(joined, expected);
    ParseDateNumberTexts(date, time, actual);
    EXPECT_EQ(actual, expected) << joined;
    ParseClockNumbers(joined, expected);
    ParseClockNumberTexts(date, time, actual);
    EXPECT_EQ(actual, expected) << joined;
  }
}

// The unpacked numbers are what comes back, not what went in: packing drops the lowest bit of the
// seconds and the top bit of the year byte.
struct PackCase {
  std::string_view date, time;
  Bytes packed;
  DateTimeNumbers unpacked;
};

TEST(PackDateTimeTexts, PacksAndUnpacks) {
  // The fields run from the high bit down: year 7 bits, month 4, day 5, hour 5, minute 6, half the
  // seconds 5. For 09-12-31 the first 16 bits are 0001001 1100 11111, which is 13 9F. The year
  // 2009 arrives as 217 and keeps 217 - 128 = 89.
  const PackCase cases[] = {
      {"09-12-31", "14:30:58", {0x13, 0x9F, 0x73, 0xDD}, {9, 12, 31, 14, 30, 58}},
      {"09-12-31", "23:59:59", {0x13, 0x9F, 0xBF, 0x7D}, {9, 12, 31, 23, 59, 58}},
      {"2009-12-31", "14:30:58", {0xB3, 0x9F, 0x73, 0xDD}, {89, 12, 31, 14, 30, 58}},
      {"09-12-18", "12:30:45", {0x13, 0x92, 0x63, 0xD6}, {9, 12, 18, 12, 30, 44}},
      {"", "", {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const PackedDateTime packed = PackDateTimeTexts(c.date, c.time);
    EXPECT_EQ(Packed(packed), c.packed) << c.date << " " << c.time;
    const DateTimeNumbers n = UnpackDateTime(packed);
    const std::array<int, 6> got{n.year, n.month, n.day, n.hour, n.minute, n.second};
    const std::array<int, 6> want{c.unpacked.year, c.unpacked.month,  c.unpacked.day,
                                  c.unpacked.hour, c.unpacked.minute, c.unpacked.second};
    EXPECT_EQ(got, want) << c.date << " " << c.time;
  }
}

TEST(PackDateTime, KeepsTheLowBitsOfEachField) {
  // Year 200 keeps 7 bits (72), month 17 keeps 4 (1), day 40 keeps 5 (8).
  const std::array<std::uint8_t, 6> numbers{200, 17, 40, 33, 70, 63};
  // Hour 33 keeps 5 bits (1) and minute 70 keeps 6 (6). Second 63 is halved to 31 and comes back
  // as 62.
  const DateTimeNumbers n = UnpackDateTime(PackDateTime(numbers));
  EXPECT_EQ(n.year, 72);
  EXPECT_EQ(n.month, 1);
  EXPECT_EQ(n.day, 8);
  EXPECT_EQ(n.hour, 1);
  EXPECT_EQ(n.minute, 6);
  EXPECT_EQ(n.second, 62);
}

TEST(LevelCodes, MapBothWays) {
  const std::pair<std::int32_t, std::int32_t> table[] = {{0, 0},  {1, 1},  {2, 2},  {3, 3},
                                                         {10, 4}, {11, 5}, {12, 6}, {13, 7}};
  for (const auto& [level, code] : table) {
    EXPECT_EQ(ToLevelCode(level), code) << level;
    EXPECT_EQ(FromLevelCode(code), level) << code;
  }
  EXPECT_EQ(ToLevelCode(14), 8);
  EXPECT_EQ(ToLevelCode(5), 5);
  EXPECT_EQ(ToLevelCode(-12), -18);
  // Past the table, a card's code reads back as the level that wrote it.
  for (const std::int32_t level : {14, 16, 20, 99}) {
    EXPECT_EQ(FromLevelCode(ToLevelCode(level)), level) << level;
  }
  EXPECT_EQ(FromLevelCode(-3), -3);
}

}  // namespace
}  // namespace toblix
