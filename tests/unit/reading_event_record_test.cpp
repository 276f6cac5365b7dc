/*
 * Pins the texts and numbers made from raw event records to literal expected values. Eight bytes
 * become an EventRecord through the Record helper; the line formatter and the list builder then
 * work on that, while room, card-number and time texts are also checked on their own. The list
 * tests fill their buffers with 0x55 first, so that a byte written past the allowed end shows up
 * as a changed filler.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reading/event_record.h"

namespace toblix {
namespace {

using Record8 = std::array<std::uint8_t, 8>;

EventRecord Record(const Record8& bytes) {
  return DecodeEventRecord(bytes);
}

// Bytes 0-3 are the card number, high byte first: 0x00BC614E is 12345678. Bytes 4-5, 0x139F, split
// 7-4-5 into year 9, month 12, day 31; bytes 6-7, 0x73DD, split 5-6-5 into hour 14, minute 30 and
// 29 two-second steps, so 58 seconds.
constexpr Record8 kSample{0x00, 0xBC, 0x61, 0x4E, 0x13, 0x9F, 0x73, 0xDD};
// All bits set gives year 127, whose third digit would break the fixed width of a record line.
constexpr Record8 kYear127{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Record8 kZeros{};

TEST(FormatRoomText, SplitsTheRoomCode) {
  // 3200 codes make one step of the second pair and 100 codes one step of the third, both counted
  // from 1. Code 65535 is 20 * 3200 + 15 * 100 + 35, which gives 01, 21, 16, 035, 00.
  const std::pair<std::uint16_t, const char*> cases[] = {{103, "01010200300"},
                                                         {0, "01010100000"},
                                                         {65535, "01211603500"},
                                                         {3199, "01013209900"},
                                                         {3200, "01020100000"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(FormatRoomText(code).View(), text) << code;
}

TEST(FormatRoomCount, CountAsAtLeastThreeDigits) {
  // The eleven characters for room 103 come first, then the count padded to three digits. A larger
  // count makes the text longer instead of being cut: 14 characters for 1, 16 for 65535.
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "01010200300000"}, {1, "01010200300001"}, {2053, "010102003002053"}, {65535, "0101020030065535"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(FormatRoomCount(103, count).View(), text) << count;
}

TEST(FormatCardNumber, TenDigitsMostSignificantByteFirst) {
  const std::pair<std::array<std::uint8_t, 4>, const char*> cases[] = {
      {{0x00, 0xBC, 0x61, 0x4E}, "0012345678"},
      {{0, 0, 0, 0}, "0000000000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {{0x00, 0x00, 0x01, 0x00}, "0000000256"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatCardNumber(bytes).View(), text) << text;
}

TEST(FormatEventTime, DateAndTimeWithoutSeparatorBetween) {
  const std::pair<PackedDateTime, const char*> cases[] = {
      {{0x13, 0x9F, 0x73, 0xDD}, "09-12-3114:30:58"},
      {{0, 0, 0, 0}, "00-00-0000:00:00"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "127-15-3131:63:62"},  // a three-digit year: 17 characters
  };
  for (const auto& [packed, text] : cases) EXPECT_EQ(FormatEventTime(packed).View(), text) << text;
}

TEST(FormatRecordLine, ThirtyCharactersOrNone) {
  // A line is 10 digits of card number, "10U", 8 characters of date, 8 of time and a closing "0",
  // 30 in all.
  const std::pair<Record8, std::optional<std::string>> cases[] = {
      {kSample, "001234567810U09-12-3114:30:580"},
      {kZeros, "000000000010U00-00-0000:00:000"},
      {kYear127, std::nullopt},
      // Year field 100 (first byte 0xC8) is the first that gets no line; 99 still does.
      {{0, 0, 0, 1, 0xC8, 0x21, 0, 0}, std::nullopt},
      {{0, 0, 0, 1, 0xC6, 0x21, 0, 0}, "000000000110U99-01-0100:00:000"},
  };
  for (const auto& [bytes, line] : cases) {
    const auto formatted = FormatRecordLine(Record(bytes));
    EXPECT_EQ(formatted ? std::optional<std::string>(formatted->View()) : std::nullopt, line);
  }
}

TEST(DecodeRegisterInfoBlock, WordsLowByteFirstAndTheCountByBitFifteen) {
  struct Case {
    std::array<std::uint8_t, 16> block;
    std::int32_t count, status_bits;
  };
  // The word in bytes 4-5 decides where the count comes from. 0x8005 has bit 15 set, so the count
  // is the word in bytes 8-9, 0x0050 or 80; 0x0805 has it clear and is itself the count, 2053. The
  // status bits are the low eleven bits either way, hence 5 for both.
  const Case cases[] = {
      {{0xAB, 0x00, 0x67, 0x00, 0x05, 0x80, 0x34, 0x12, 0x50, 0x00}, 80, 5},
      {{0, 0, 0, 0, 0x05, 0x08, 0, 0, 0x50, 0x00}, 2053, 5},  // bit 15 clear: bytes 8-9 are not read
      {{0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}, 65535, 0x7FF},
      {{0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 0x01, 0x00}, 0x7FFF, 0x7FF},
      {{0, 0, 0, 0, 0x00, 0x80, 0, 0, 0x00, 0x00}, 0, 0},
  };
  for (const auto& c : cases) {
    const RegisterInfoBlock info = DecodeRegisterInfoBlock(c.block);
    EXPECT_EQ(info.RecordCount(), c.count);
    EXPECT_EQ(info.StatusBits(), c.status_bits);
  }
  const RegisterInfoBlock first = DecodeRegisterInfoBlock(cases[0].block);
  EXPECT_EQ(first.code16, 0xAB);
  EXPECT_EQ(first.room_code, 103);
  EXPECT_EQ(first.info_word, 0x1234);
}

struct ListCase {
  std::vector<Record8> records;
  std::string list;
};

// Tests are named by their case, not by the bytes of the struct.
[[maybe_unused]] void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.list;
}

class BuildRecordListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(BuildRecordListTest, PrefixThenOneLinePerListedRecord) {
  std::vector<EventRecord> records;
  for (const auto& bytes : GetParam().records) records.push_back(Record(bytes));
  const auto count = static_cast<std::int32_t>(records.size());
  const RoomCountText room = FormatRoomCount(103, count);
  // Room for every record's line, the terminator and eight guard bytes. When a record is left out
  // the list ends earlier, and the check below then covers the unused room as well.
  std::vector<char> out(RecordListLength(records.size()) + 1 + 8, '\x55');
  const std::size_t length = BuildRecordList(room.View(), records, out);
  EXPECT_EQ(std::string(out.data()), GetParam().list);
  EXPECT_EQ(length, GetParam().list.size());
  for (std::size_t i = length + 1; i < out.size(); ++i) ASSERT_EQ(out[i], '\x55') << "written past the list";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BuildRecordListTest,
    ::testing::Values(ListCase{{kSample}, "###01010200300001001234567810U09-12-3114:30:580"},
                      ListCase{{}, "###01010200300000"},
                      // A record with a three-digit year is left out; the count still has it.
                      ListCase{{kSample, kYear127, kZeros},
                               "###01010200300003001234567810U09-12-3114:30:580"
                               "000000000010U00-00-0000:00:000"}));

TEST(BuildRecordList, NeverWritesBeyondItsBuffer) {
  const std::vector<EventRecord> records{Record(kSample), Record(kSample)};
  // The whole list would take 77 characters: 3 for the marks, 14 for the room text and 30 for each
  // record. So each size here cuts it short: 48 ends exactly after the first record, 47 one
  // character before that, 4 after the marks, and 1 leaves only the terminator. With size 0 there
  // is no room even for that, so only the guard bytes are checked.
  for (std::size_t size : {0u, 1u, 4u, 20u, 47u, 48u}) {
    std::vector<char> buffer(size + 4, '\x55');
    const std::size_t length =
        BuildRecordList("01010200300002", records, std::span<char>(buffer.data(), size));
    if (size > 0) {
      EXPECT_EQ(length, size - 1);
      EXPECT_EQ(buffer[length], '\0');
    }
    for (std::size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '\x55') << "size " << size;
  }
}

}  // namespace
}  // namespace toblix
