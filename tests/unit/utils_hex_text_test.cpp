#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "toblix.h"
#include "utils/hex_text.h"

namespace toblix {
namespace {

// The number that the text kXorssConstant spells, so expected results can be computed with integer
// XOR instead of the text functions under test. The two must stay equal.
constexpr std::uint32_t kConstantValue = 0x5A3C96E1;

// The texts the functions write into a room of exactly their result length.
std::string Bits(std::string_view text) {
  // A character gives four bits or none, so four times the length is the upper bound; the returned
  // count then cuts off the unused filler.
  std::string out(4 * text.size(), '?');
  out.resize(HexToBits(text, out));
  return out;
}

std::string Hex(std::string_view bits) {
  // The extra character covers a last group of fewer than four bits and also the empty text, which
  // gives "0" and so needs a room of one.
  std::string out(bits.size() / 4 + 1, '?');
  out.resize(BitsToHex(bits, out));
  return out;
}

std::string Xor(std::string_view a, std::string_view b) {
  std::string out(XorHexTextLength(a), '?');
  EXPECT_EQ(XorHexText(a, b, out), out.size());
  return out;
}

std::string Xorss(std::string_view first, std::string_view second) {
  // The length depends on the first text alone: at least eight, and an odd length above that is
  // rounded up to even.
  std::string out(XorssLength(first), '?');
  EXPECT_EQ(XorssText(first, second, out), out.size());
  return out;
}

std::string Check(std::string_view text) {
  const auto check = XorCheckText(text);
  return {check.begin(), check.end()};
}

std::string Hex8(std::uint32_t value, const char* format = "%08X") {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), format, value);
  return text.data();
}

struct TextCase {
  const char* input;
  const char* expected;
};

// Lower-case digits give nothing here, although XorHexText takes either case. A skipped character
// leaves no gap, so the length of the bits cannot be told from the length of the input.
TEST(HexToBits, FourBitsPerUpperCaseDigitNothingForOtherCharacters) {
  const TextCase cases[] = {{"0", "0000"},  {"F", "1111"}, {"1A", "00011010"}, {"9", "1001"},     {"a", ""},
                            {"G1", "0001"}, {"", ""},      {"-F ", "1111"},    {"C3", "11000011"}};
  for (const auto& c : cases) EXPECT_EQ(Bits(c.input), c.expected) << c.input;
}

// The room ends in the middle of the second digit: the first two of its four bits are still
// written, and the result counts what was written, not what was needed.
TEST(HexToBits, StopsAtTheEndOfItsRoom) {
  std::array<char, 6> out{};
  EXPECT_EQ(HexToBits("F0", out), out.size());
  EXPECT_EQ(std::string_view(out.data(), out.size()), "111100");
}

// "110101" splits into 11 and 0101, hence 35. A group holding anything but 0 and 1 gives no digit,
// so "0120" becomes empty and "1111x000" keeps only its F. Leading zero groups stay.
TEST(BitsToHex, GroupsOfFourFromTheRightZeroFilledOnTheLeft) {
  const TextCase cases[] = {{"110101", "35"}, {"1", "1"},        {"111100001", "1E1"}, {"00000000", "00"},
                            {"", "0"},        {"1010", "A"},     {"0120", ""},         {"1111x000", "F"},
                            {"11", "3"},      {"10011111", "9F"}};
  for (const auto& c : cases) EXPECT_EQ(Hex(c.input), c.expected) << c.input;
}

TEST(XorHexText, CharacterLevelRules) {
  struct Case {
    const char* a;
    const char* b;
    const char* expected;
  };
  // For "123" and "0" the first digits give 1 XOR 0 = 1. The 2 and the 3 have no partner in b, so
  // each gives F, and the missing fourth digit gives 0: 1FF0.
  const Case cases[] = {
      {"123", "0", "1FF0"},    // odd a: the last digit is a high half without a low half
      {"1234", "12", "00FF"},  // bits of a only: every one gives 1
      {"12", "34FF", "26"},    // b beyond a is never read
      {"ab", "CD", "66"},      // either case
      {"", "12", ""},
      {"1G", "10", "0F"},  // G gives no bits: the low half of b stands alone
      {"G", "G", "00"},    // no bits on either side
      {"00FF00FF", "FF00FF00", "FFFFFFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Xor(c.a, c.b), c.expected) << c.a << " ^ " << c.b;
}

TEST(XorHexText, IsTheByteXorForWellFormedTextsOfEqualEvenLength) {
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    const std::uint32_t a = random();
    const std::uint32_t b = random();
    // Equal even lengths leave no digit without a partner, so none of the filling rules above
    // applies. The mixed case of the inputs also shows that the result is upper case.
    EXPECT_EQ(Xor(Hex8(a, "%08x"), Hex8(b)), Hex8(a ^ b));
  }
}

TEST(XorHexText, ALongTextGoesPairByPairIntoTheCallersRoom) {
  const std::string a(10001, 'f');
  const std::string b(10001, '0');
  std::string out(XorHexTextLength(a) + 4, '#');
  // Must stop the test on a mismatch, because first(10002) below is undefined on a shorter buffer.
  // The four extra '#' show a write past the span.
  ASSERT_EQ(XorHexTextLength(a), 10002U);
  EXPECT_EQ(XorHexText(a, b, std::span<char>(out).first(10002)), 10002U);
  EXPECT_EQ(out.substr(0, 10000), std::string(10000, 'F'));
  EXPECT_EQ(out.substr(10000), "F0####");  // the lone last digit has no low half on either side
}

TEST(XorHexText, WritesNoMoreThanItsRoom) {
  std::array<char, 3> out{'#', '#', '#'};
  EXPECT_EQ(XorHexText("123456", "000000", std::span<char>(out).first(2)), 2U);
  EXPECT_EQ(std::string_view(out.data(), 3), "12#");
}

TEST(Xorss, ZeroTextsGiveTheConstantThatIsFixedForever) {
  EXPECT_EQ(kXorssConstant, "5A3C96E1");
  EXPECT_EQ(Xorss("0", "0"), "5A3C96E1");
  EXPECT_EQ(Xorss("", ""), "5A3C96E1");
}

TEST(Xorss, IsFirstXorSecondXorTheConstantForEightDigitNumbers) {
  std::mt19937 random(11);
  for (int i = 0; i < 500; ++i) {
    const std::uint32_t a = random();
    const std::uint32_t b = random();
    const std::string expected = Hex8(a ^ b ^ kConstantValue);
    // Texts shorter than eight digits count as zero-filled on the left, which the %x forms below
    // need: 0x00ABCDEF prints as "abcdef".
    EXPECT_EQ(Xorss(Hex8(a), Hex8(b)), expected);
    // Short and lower-case forms of the same numbers.
    EXPECT_EQ(Xorss(Hex8(a, "%x"), Hex8(b, "%x")), expected) << Hex8(a, "%x") << " " << Hex8(b, "%x");
  }
}

TEST(Xorss, InputForms) {
  EXPECT_EQ(Xorss("1", "2"), Xorss("00000001", "00000002"));
  EXPECT_EQ(Xorss("abcdef12", "0a0b0c0d"), Xorss("ABCDEF12", "0A0B0C0D"));
  EXPECT_EQ(Xorss("abcdef12", "0"), "F1F179F3");  // always upper case
}

// Digits past the eighth meet neither the second text nor the constant, and a digit without a
// partner gives F, so the tail is FF whatever the first text holds there.
TEST(Xorss, AFirstTextOfTenDigitsGivesTenTheLastTwoFF) {
  const std::string result = Xorss("1234567890", "0000000000");
  ASSERT_EQ(result.size(), 10U);
  EXPECT_EQ(result.substr(0, 8), Hex8(0x12345678 ^ kConstantValue));
  EXPECT_EQ(result.substr(8), "FF");
  EXPECT_EQ(Xorss("123456789", "0").size(), 10U);  // rounded up to even
}

TEST(Xorss, OnlyTheFirstEightDigitsOfALongerSecondTextMatter) {
  EXPECT_EQ(Xorss("12345678", "ABCDEF0199"), Xorss("12345678", "ABCDEF01"));
  // The cut keeps the leading eight digits, not the low ones, and applies even when the first text
  // is a single digit.
  EXPECT_EQ(Xorss("1", "ABCDEF01FFFFFFFF"), Hex8(1 ^ 0xABCDEF01 ^ kConstantValue));
}

// Delphi and VB hosts pass one buffer as an input and as the output: the
// result must be what separate buffers give.
TEST(Xorss, AnInputBufferAsTheOutputGivesWhatSeparateBuffersGive) {
  const struct {
    const char* first;
    const char* second;
    const char* expected;
  } cases[] = {
      {"1", "2", "5A3C96E2"},           {"1A2B", "0", "5A3C8CCA"},
      {"abc", "DEF12345", "84CDBF18"},  {"", "1", "5A3C96E0"},
      {"123456789", "F", "4808C096FF"}, {"0123456789AB", "00000000FFFF", "5B1FD386FFFF"},
  };
  // The separate-buffer result is first held against the literal, then serves as the reference for
  // each shared shape. For "1" and "2" the last byte is 0xE1 XOR 0x03 = 0xE2.
  for (const auto& c : cases) {
    std::array<char, 32> apart{};
    ASSERT_EQ(XORSS(c.first, c.second, apart.data()), 0);
    EXPECT_STREQ(apart.data(), c.expected) << c.first << " " << c.second;
    const struct {
      const char* name;
      bool out_is_first, out_is_second;
    } shapes[] = {{"out is the first text", true, false},
                  {"out is the second text", false, true},
                  {"one text passed twice and as out", true, true}};
    for (const auto& shape : shapes) {
      std::array<char, 32> shared{};
      std::array<char, 32> other{};
      const char* kept = shape.out_is_first ? c.second : c.first;
      // Loaded anew for each shape, because the call overwrites the shared buffer with its result.
      std::strcpy(shared.data(), shape.out_is_first ? c.first : c.second);
      std::strcpy(other.data(), kept);
      // One buffer cannot hold two different texts, so the shape with both inputs shared needs
      // equal ones; the loop further down runs it with texts of its own.
      if (shape.out_is_first && shape.out_is_second && std::strcmp(c.first, c.second) != 0) continue;
      const char* first = shape.out_is_first ? shared.data() : other.data();
      const char* second = shape.out_is_second ? shared.data() : other.data();
      ASSERT_EQ(XORSS(first, second, shared.data()), 0);
      EXPECT_STREQ(shared.data(), apart.data()) << shape.name << ": " << c.first << " " << c.second;
    }
  }
  // One text passed twice: first XOR first is 0, so the constant comes back.
  for (const char* text : {"1", "1A2B", "123456789"}) {
    std::array<char, 32> apart{};
    std::array<char, 32> shared{};
    ASSERT_EQ(XORSS(text, text, apart.data()), 0);
    std::strcpy(shared.data(), text);
    ASSERT_EQ(XORSS(shared.data(), shared.data(), shared.data()), 0);
    EXPECT_STREQ(shared.data(), apart.data()) << text;
  }
}

// Both inputs must be fully used before the output is written. In DeriveCode data byte 0 acts on
// character 8, so storing character 0 over that byte too early would spoil a later character.
TEST(CalCryption, ItsTextOrDataBufferAsTheOutputGivesWhatSeparateBuffersGive) {
  const std::array<std::uint8_t, 12> data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::array<char, 16> apart{};
  ASSERT_EQ(CalCryption("ROOM0305", apart.data(), data.data()), 0);
  std::array<char, 16> text_buffer{};
  std::strcpy(text_buffer.data(), "ROOM0305");
  ASSERT_EQ(CalCryption(text_buffer.data(), text_buffer.data(), data.data()), 0);
  EXPECT_STREQ(text_buffer.data(), apart.data());
  // Sixteen bytes, because the output needs room for twelve characters and the terminator, one
  // more than the data itself.
  std::array<std::uint8_t, 16> data_buffer{};
  std::copy(data.begin(), data.end(), data_buffer.begin());
  ASSERT_EQ(CalCryption("ROOM0305", reinterpret_cast<char*>(data_buffer.data()), data_buffer.data()), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(data_buffer.data()), apart.data());
}

TEST(XorCheckText, Examples) {
  // The check starts at 0xAC and takes in one byte per digit pair: 0xAC XOR 0x12 XOR 0x34 = 0x8A.
  // An odd length gets a leading zero, so "12345" is read as 01 23 45. Fewer than four characters
  // give "-1".
  const TextCase cases[] = {{"1234", "8A"}, {"12345", "CB"}, {"0000", "AC"}, {"abcd", "CA"}, {"ABCD", "CA"},
                            {"123", "-1"},  {"", "-1"},      {"12G4", "FF"}, {"ac00", "00"}};
  for (const auto& c : cases) EXPECT_EQ(Check(c.input), c.expected) << c.input;
}

TEST(XorCheckText, IsACXorEveryByteOfAWellFormedText) {
  std::mt19937 random(3);
  // Starts at 4 because shorter texts give "-1" instead of a check value.
  for (int length = 4; length < 40; ++length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += "0123456789abcdef"[random() % 16];
    const std::string even = length % 2 ? "0" + text : text;
    std::uint32_t expected = 0xAC;
    for (std::size_t i = 0; i < even.size(); i += 2) expected ^= std::stoul(even.substr(i, 2), nullptr, 16);
    EXPECT_EQ(Check(text), Hex8(expected, "%02X")) << text;
  }
}

TEST(HexTextValue, ReadsAsPercentLx) {
  struct Case {
    std::string text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"1A", 26},
      {"1a", 26},
      {"-1A", -26},
      {" +0x1A", 26},
      {"-0x1a", -26},
      {"0x1A", 26},
      {"0X1A", 26},
      {"12G", 18},
      {"FFFFFFFF", -1},
      {"  7fffffff", 0x7FFFFFFF},
      // Every blank of the C library is skipped before the number.
      {"\t1A", 26},
      {"\n1A", 26},
      {"\v1A", 26},
      {"\f1A", 26},
      {"\r1A", 26},
      {std::string("\x01") + "1A", 0},  // a control character that is no blank ends the read
      {"", 0},
      {"G1", 0},
      {"123456789", -1},                 // too large for 32 bits: the largest value, as the C library gives
      {std::string(62, '0') + "1A", 1},  // only the first 63 characters are read
      {std::string(63, ' ') + "5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HexTextValue(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace toblix
