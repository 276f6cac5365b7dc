#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reading/card_content.h"

namespace toblix {
namespace {

// Three blocks with the given header bytes (offset, value) set.
CardBlocks Blocks(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  CardBlocks blocks{};
  for (const auto& [at, value] : bytes) blocks[at] = value;
  return blocks;
}

TEST(DecodeCardContent, TheGuestCardOfTheWorkedExample) {
  // Code16 12, card number 5, level 2 in date mode 0, 09-12-31 14:30:58.
  const CardBlocks blocks{0x12, 0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0x05, 0x07, 0x13, 0x9F,
                          0x73, 0xDD, 0x00, 0x00, 0x0A, 0xBC, 0x67, 0x00, 0x05, 0x00};
  const CardContent content = DecodeCardContent(blocks);
  EXPECT_EQ(content.code16.View(), "12");
  EXPECT_EQ(content.card_number, 5);
  EXPECT_EQ(content.level, 2);
  ASSERT_TRUE(content.date.has_value());
  EXPECT_EQ(content.date->View(), "09-12-31");
}

TEST(DecodeCardContent, Code16IsLowerCaseHexWithoutLeadingZeros) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0xABCD, "abcd"}, {0, "0"}, {0x00FF, "ff"}, {0x0100, "100"}, {0xFFFF, "ffff"}};
  for (const auto& [code, text] : cases) {
    const auto low = static_cast<std::uint8_t>(code & 0xFF);
    const auto high = static_cast<std::uint8_t>(code >> 8);
    EXPECT_EQ(DecodeCardContent(Blocks({{0, low}, {1, high}})).code16.View(), text) << code;
  }
}

TEST(DecodeCardContent, CardNumberIsBigEndian) {
  const CardBlocks blocks = Blocks({{4, 0x80}, {5, 0x01}, {6, 0x02}, {7, 0x03}});
  EXPECT_EQ(static_cast<std::uint32_t>(DecodeCardContent(blocks).card_number), 0x80010203u);
}

TEST(DecodeCardContent, LevelCodeOfBitsFourToTwo) {
  const std::int32_t levels[] = {0, 1, 2, 3, 10, 11, 12, 13};
  for (std::uint8_t code = 0; code < 8; ++code) {
    // The date mode and the low bits around the level code do not disturb it.
    const auto mode_byte = static_cast<std::uint8_t>(0xE3 | code << 2);
    EXPECT_EQ(DecodeCardContent(Blocks({{3, mode_byte}})).level, levels[code]) << int{code};
  }
}

struct DateCase {
  std::uint8_t mode_byte;
  std::array<std::uint8_t, 6> field;
  std::optional<std::string> date;
};

// Tests are named by their case, not by the bytes of the struct.
[[maybe_unused]] void PrintTo(const DateCase& c, std::ostream* os) {
  *os << "mode " << int{c.mode_byte} << " " << c.date.value_or("(none)");
}

class DecodeDateFieldTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DecodeDateFieldTest, ByDateMode) {
  const auto date = DecodeDateField(GetParam().mode_byte, GetParam().field);
  EXPECT_EQ(date ? std::optional<std::string>(date->View()) : std::nullopt, GetParam().date);
}

INSTANTIATE_TEST_SUITE_P(Modes, DecodeDateFieldTest,
                         ::testing::Values(
                             // Mode 0: the packed date-time of bytes 9-12.
                             DateCase{0x09, {0x13, 0x9F, 0x73, 0xDD, 0x00, 0x00}, "09-12-31"},
                             // Mode 1: the first two packed bytes; 11-13 hold complemented host bytes.
                             DateCase{0x20, {0x13, 0x9F, 0xFF, 0xFF, 0xFF, 0x00}, "09-12-31"},
                             // Mode 2: start (24 bits) plus the end's first two bytes: not the end date.
                             DateCase{0x40, {0x13, 0x9F, 0x73, 0x14, 0x22, 0x60}, "09-13-19"},
                             // Mode 2 carries from the start's low byte into the date.
                             DateCase{0x40, {0x13, 0x9F, 0xFF, 0x00, 0x01, 0x00}, "09-13-00"},
                             // Mode 2 sums modulo 2^24.
                             DateCase{0x40, {0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00}, "00-00-00"},
                             // Mode 5 (clock and data-register cards): zeros whatever the bytes hold.
                             DateCase{0xA3, {0x58, 0x30, 0x14, 0x31, 0x12, 0x09}, "00-00-00"},
                             // A year field of 100 or more takes three digits.
                             DateCase{0x00, {0xFE, 0x3F, 0x00, 0x00, 0x00, 0x00}, "127-01-31"},
                             DateCase{0x00, {0xC9, 0xFF, 0x00, 0x00, 0x00, 0x00}, "100-15-31"},
                             DateCase{0x60, {0x13, 0x9F, 0x73, 0xDD, 0x00, 0x00}, std::nullopt},
                             DateCase{0x80, {0x13, 0x9F, 0x73, 0xDD, 0x00, 0x00}, std::nullopt},
                             DateCase{0xC0, {0x13, 0x9F, 0x73, 0xDD, 0x00, 0x00}, std::nullopt},
                             DateCase{0xE0, {0x13, 0x9F, 0x73, 0xDD, 0x00, 0x00}, std::nullopt}));

TEST(DecodeCardContent, TakesTheDateFromBytesNineToFourteen) {
  const CardBlocks blocks = Blocks({{3, 0x40}, {9, 0x13}, {10, 0x9F}, {11, 0x73}, {12, 0x14}, {13, 0x22}});
  ASSERT_TRUE(DecodeCardContent(blocks).date.has_value());
  EXPECT_EQ(DecodeCardContent(blocks).date->View(), "09-13-19");
}

}  // namespace
}  // namespace toblix
