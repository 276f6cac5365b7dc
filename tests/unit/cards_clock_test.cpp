/*
 * Builds clock and data register cards from fixed inputs and compares their images with literal
 * bytes. One test for each card pins the first 48 bytes, zeros included; the rest vary the date,
 * time, level, first block or values and check only the bytes these move.
 */
#include <gtest/gtest.h>

#include <vector>

#include "card_image_slice.h"
#include "cards/clock_cards.h"

namespace toblix {
namespace {

// The number is stored high byte first, the first text low byte first (2B 1A), and the second text
// keeps only its low three bytes, CD EF 12.
constexpr HeaderTexts kTexts{0x01020304, "1A2B", "ABCDEF12"};

TEST(ClockCard, TheWholeImage) {
  const CardBuild card = BuildClockCard({kTexts, "09-12-31", "14:30:58", 3});
  ASSERT_EQ(card.refusal, kOk);
  EXPECT_EQ(card.block_count, 2);
  Bytes expected{0x2B, 0x1A, 0x21, 0xAC, 0x01, 0x02, 0x03, 0x04, 0x00,
                 0x58, 0x30, 0x14, 0x31, 0x12, 0x09, 0xCD, 0xEF, 0x12};
  expected.resize(48, 0);
  EXPECT_EQ(Slice(card.image, 0, 48), expected);
}

TEST(ClockCard, ClockNumbersReadAsHexadecimal) {
  struct Case {
    std::string_view date, time;
    Bytes field;  // bytes 9-14
  };
  // Parts are stored last first; "2009" reads as 0x2009 and keeps its low byte, 09.
  const Case cases[] = {
      {"09-12-31", "14:30:58", {0x58, 0x30, 0x14, 0x31, 0x12, 0x09}},
      {"2009-12-31", "14:30:58", {0x58, 0x30, 0x14, 0x31, 0x12, 0x09}},
      {"09-12-31", "", {0x00, 0x00, 0x00, 0x31, 0x12, 0x09}},
      {"", "", {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Slice(BuildClockCard({kTexts, c.date, c.time, 0}).image, 9, 6), c.field)
        << c.date << " " << c.time;
  }
}

TEST(ModeFiveCards, ModeByteByLevel) {
  // Byte 3 is 0xA0 plus four times the level code, plus 3 on a data register card: level 10 has
  // code 4, hence 0xB0 and 0xB3.
  const std::pair<std::int32_t, std::pair<int, int>> cases[] = {
      {0, {0xA0, 0xA3}}, {3, {0xAC, 0xAF}}, {10, {0xB0, 0xB3}}, {13, {0xBC, 0xBF}}, {14, {0xC0, 0xC3}},
  };
  for (const auto& [level, modes] : cases) {
    EXPECT_EQ(BuildClockCard({kTexts, "", "", level}).image[3], modes.first) << level;
    EXPECT_EQ(BuildDataRegisterCard({kTexts, 4, level, 0, 0}).image[3], modes.second) << level;
  }
}

TEST(DataRegisterCard, TheWholeImage) {
  const CardBuild card = BuildDataRegisterCard({kTexts, 4, 0, 0x12345, 301});
  ASSERT_EQ(card.refusal, kOk);
  EXPECT_EQ(card.block_count, 2);
  Bytes expected{0x2B, 0x1A, 0x23, 0xA3, 0x01, 0x02, 0x03, 0x04, 0x06, 0,    0,    0,    0,
                 0,    0,    0xCD, 0xEF, 0x12, 0,    0,    0,    0,    0x23, 0x45, 0x96, 0x00};
  expected.resize(48, 0);
  EXPECT_EQ(Slice(card.image, 0, 48), expected);
}

TEST(DataRegisterCard, TypeByteAndTheTwoValues) {
  struct Case {
    std::uint8_t first_block;
    std::int32_t value13, value14;
    int type_byte;
    Bytes tail;  // bytes 22-25
  };
  // The type byte is the first block plus 2, so 254 wraps to 0. value13 keeps 16 bits, high byte
  // first; value14 is halved toward zero and stored low byte first: 196608 gives 0x18000, kept as
  // 00 80.
  const Case cases[] = {
      {4, 0x12345, 301, 6, {0x23, 0x45, 0x96, 0x00}}, {6, 0, -3, 8, {0x00, 0x00, 0xFF, 0xFF}},
      {3, 0xFFFF, 1, 5, {0xFF, 0xFF, 0x00, 0x00}},  // no trailer step in the TypeByte
      {1, 0, 0, 3, {0x00, 0x00, 0x00, 0x00}},       // ... nor on the block it names
      {254, 0, -1, 0, {0x00, 0x00, 0x00, 0x00}},      {8, 0, 196608, 10, {0x00, 0x00, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    const CardBuild card = BuildDataRegisterCard({kTexts, c.first_block, 0, c.value13, c.value14});
    EXPECT_EQ(card.image[8], c.type_byte) << int{c.first_block};
    EXPECT_EQ(Slice(card.image, 22, 4), c.tail) << int{c.first_block};
  }
}

}  // namespace
}  // namespace toblix
