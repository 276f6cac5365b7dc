/*
 * Pins down the twelve-character code derivation at two levels. StepToAlphanumeric is checked
 * alone, by a table and then over all 256 starts for four step widths. DeriveCode is checked
 * through the helper Code: by fixed results, by texts that must give the same code and by varying
 * one data byte at a time. Random inputs come from generators with fixed seeds, so a failure
 * repeats with the same values.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "utils/code_derivation.h"

namespace toblix {
namespace {

using Data = std::array<std::uint8_t, kCodeLength>;

std::string Code(std::string_view text, const Data& data) {
  const DerivedCode code = DeriveCode(text, data);
  return {code.begin(), code.end()};
}

// Compares plain ASCII ranges, so a negative char, which std::isalnum must not be given, is simply
// no match and the locale plays no part.
bool IsAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

TEST(StepToAlphanumeric, Examples) {
  struct Case {
    std::uint8_t start;
    std::uint8_t step;
    char expected;
  };
  // Each addition wraps modulo 256 and the walk stops at the first digit or letter. From 0x5B by
  // 98 it goes 0xBD, 0x1F, 0x81, 0xE3 and 0x45, which is 'E'.
  const Case cases[] = {{0x00, 48, '0'},
                        {0x00, 97, 'a'},
                        {0x00, 98, 'b'},
                        {0x00, 49, '1'},
                        {0x20, 48, 'P'},
                        {0x7F, 48, 'o'},
                        {0xFF, 48, 'O'},
                        {'x', 48, 'x'},
                        {'Q', 97, 'Q'},
                        {'5', 98, '5'},
                        {'z', 49, 'z'},
                        {'A', 48, 'A'},
                        // several steps, wrapping past 255 on the way
                        {0x3A, 48, 'j'},
                        {0x40, 97, 'c'},
                        {0x5B, 98, 'E'},
                        {0x7B, 49, 'p'},
                        {0x80, 49, 'D'},
                        {0xC0, 97, 'D'},
                        {0x7E, 48, 'n'},
                        {0x2F, 98, 'U'},
                        // the longest way of each step: 9, 12, 9 and 9 additions
                        {0x9B, 48, 'K'},
                        {0xB9, 97, 'E'},
                        {0xD8, 98, 'J'},
                        {0x97, 49, 'P'}};
  for (const auto& c : cases) {
    EXPECT_EQ(StepToAlphanumeric(c.start, c.step), c.expected) << int{c.start} << " by " << int{c.step};
  }
}

// Every start: a digit or a letter, the start itself when it is one, and a
// point on the start's way of at most twelve additions.
TEST(StepToAlphanumeric, EveryStartEndsOnADigitOrLetterOnItsWay) {
  for (const std::uint8_t step : {48, 97, 98, 49}) {
    for (int start = 0; start < 256; ++start) {
      const std::uint8_t c = StepToAlphanumeric(static_cast<std::uint8_t>(start), step);
      EXPECT_TRUE(IsAlphanumeric(static_cast<char>(c))) << start << " by " << int{step};
      if (IsAlphanumeric(static_cast<char>(start))) {
        EXPECT_EQ(c, start);
      }
      bool on_the_way = false;
      // k = 0 admits the start itself. The sum is formed in int and masked afterwards, which
      // equals wrapping at every addition. Any point within twelve additions passes here; the
      // table above fixes the exact stops.
      for (int k = 0; k <= 12; ++k) on_the_way = on_the_way || ((start + k * step) & 0xFF) == c;
      EXPECT_TRUE(on_the_way) << start << " by " << int{step};
    }
  }
}

TEST(DeriveCode, ShortTextsAreFilledWithSpaces) {
  const Data data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(Code("", data), Code("            ", data));
  EXPECT_EQ(Code("ab", data), Code("ab          ", data));
  EXPECT_NE(Code("ab", data), Code("ba", data));
}

// Worked out from the derivation's steps (with the fixed multipliers) apart from
// this code: any change of a step or a multiplier shows here.
TEST(DeriveCode, KnownCodes) {
  struct Case {
    const char* text;
    Data data;
    const char* expected;
  };
  const Case cases[] = {
      {"", {}, "OEa0OEa0OEa0"},
      {"Room 1205", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "YeTTHcSHoMvo"},
      {"ABCDEFGHIJKL",
       {0xFF, 0x80, 0x7F, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0},
       "QCNBLDjeARjq"},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(c.text, c.data), c.expected) << c.text;
}

// Two different texts give one code, so a code does not identify its text. Both texts are exactly
// twelve characters long, which puts the pair at the two ends without padding.
TEST(DeriveCode, AHighBitSharedWithTheMirrorCharacterIsLost) {
  // '1' (0x31) and '!' (0x21) differ in bit 4, which the mirror '1' or '!' masks away.
  EXPECT_EQ(Code("1          1", {}), Code("!          !", {}));
}

// The map is a permutation: bytes 4 to 7 serve characters 0 to 3, and within each group of four
// the last three run backwards, as bytes 5, 6 and 7 give 3, 2 and 1.
TEST(DeriveCode, EachDataByteActsOnItsOneCharacterOnly) {
  // data byte k -> the output character it lands in
  constexpr std::array<std::size_t, kCodeLength> kCharacterOfByte{8, 11, 10, 9, 0, 3, 2, 1, 4, 7, 6, 5};
  std::mt19937 random(5);
  Data base{};
  for (auto& byte : base) byte = static_cast<std::uint8_t>(random());
  const std::string base_code = Code("Suite 42", base);
  for (std::size_t k = 0; k < kCodeLength; ++k) {
    bool changed = false;
    for (int value = 0; value < 256; ++value) {
      Data data = base;
      data[k] = static_cast<std::uint8_t>(value);
      const std::string code = Code("Suite 42", data);
      for (std::size_t i = 0; i < kCodeLength; ++i) {
        if (i != kCharacterOfByte[k]) {
          EXPECT_EQ(code[i], base_code[i]) << "byte " << k << " value " << value;
        }
      }
      // 256 byte values fall on at most 62 characters, so different values can give the same
      // character; one change among them is enough.
      changed = changed || code[kCharacterOfByte[k]] != base_code[kCharacterOfByte[k]];
    }
    EXPECT_TRUE(changed) << "byte " << k << " never changes its character";
  }
}

TEST(DeriveCode, EveryCharacterIsADigitOrALetter) {
  std::mt19937 random(9);
  for (int i = 0; i < 300; ++i) {
    Data data{};
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    std::string text;
    // The length runs from 0 to 12 and is drawn once, when the loop starts. Characters run from 1
    // to 255, so a zero never occurs in the text while bytes above 0x7F can.
    for (std::size_t n = random() % 13; n > 0; --n) text += static_cast<char>(1 + random() % 255);
    for (char c : Code(text, data)) EXPECT_TRUE(IsAlphanumeric(c)) << int{c};
  }
}

}  // namespace
}  // namespace toblix
