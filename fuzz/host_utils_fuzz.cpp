// The host utilities on fuzzed texts: the hex and bit texts, XOR on text,
// the code derivation, and their exports writing into host buffers of
// exactly the room the header documents (AddressSanitizer guards the end).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "toblix.h"
#include "utils/code_derivation.h"
#include "utils/hex_text.h"

namespace {

using namespace toblix;
using toblix::fuzz::HeapBuffer;
using toblix::fuzz::HeapText;

// CheckBitTexts counts only these characters, so "1aB" must give 8 bits, four each for '1' and
// 'B', and none for the lower-case 'a'.
bool IsUpperHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
bool IsHexDigit(char c) {
  return IsUpperHexDigit(c) || (c >= 'a' && c <= 'f');
}
bool IsAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// True for an empty text, so a caller that needs characters must check the length as well.
bool AllOf(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}

// Turns the text into bits and back, then tries a room unrelated to the text's length and a text
// that need not be bits at all.
void CheckBitTexts(std::string_view text, std::size_t room) {
  const std::size_t digits =
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), IsUpperHexDigit));
  HeapBuffer bits(4 * digits + 1);
  const std::size_t bit_count = HexToBits(text, std::span<char>(bits.Data(), bits.Size() - 1));
  FUZZ_CHECK(bit_count == 4 * digits);
  const std::string_view bit_text(bits.Data(), bit_count);
  FUZZ_CHECK(AllOf(bit_text, [](char c) { return c == '0' || c == '1'; }));
  // A smaller room is filled and no more.
  HeapBuffer cut(room + 1);
  // The return value counts the bits written, not the bits available: "1B" has 8, so a room of 5
  // gives 5 and a room of 200 gives 8.
  FUZZ_CHECK(HexToBits(text, std::span<char>(cut.Data(), room)) == std::min(room, bit_count));

  // Bits back to digits: the upper-case digits of the text, in order.
  HeapBuffer hex(std::max<std::size_t>(1, digits));
  const std::size_t hex_count = BitsToHex(bit_text, std::span<char>(hex.Data(), hex.Size()));
  std::string expected;
  std::copy_if(text.begin(), text.end(), std::back_inserter(expected), IsUpperHexDigit);
  // Without an upper-case digit the bit text is empty, and BitsToHex must still give one "0"; this
  // is why its buffer never has less than one byte.
  if (expected.empty()) expected = "0";
  FUZZ_CHECK(std::string_view(hex.Data(), hex_count) == expected);

  // Any text taken as bits gives upper-case digits only.
  HeapBuffer any(std::max<std::size_t>(1, (text.size() + 3) / 4));
  // Four characters make one digit and a partial group counts as a whole one: 5 characters need (5
  // + 3) / 4 = 2 digits.
  const std::size_t any_count = BitsToHex(text, std::span<char>(any.Data(), any.Size()));
  FUZZ_CHECK(any_count <= any.Size() && AllOf(std::string_view(any.Data(), any_count), IsUpperHexDigit));
}

// For texts of hexadecimal digits only, XOR on text is XOR of the bytes.
void CheckXorText(std::string_view a, std::string_view b) {
  // The output length depends on the first text alone, whatever the length of the second.
  HeapBuffer out(XorHexTextLength(a));
  FUZZ_CHECK(XorHexText(a, b, std::span<char>(out.Data(), out.Size())) == out.Size());
  const std::string_view result(out.Data(), out.Size());
  FUZZ_CHECK(AllOf(result, IsUpperHexDigit));
  // Pairs can be compared from the front only when a has an even length and b covers it; other
  // inputs stop after the length and digit checks above.
  if (a.size() % 2 != 0 || b.size() < a.size() || !AllOf(a, IsHexDigit) ||
      !AllOf(b.substr(0, a.size()), IsHexDigit))
    return;
  for (std::size_t i = 0; i < a.size(); i += 2) {
    const auto byte = [](std::string_view text, std::size_t at) {
      return std::strtoul(std::string(text.substr(at, 2)).c_str(), nullptr, 16);
    };
    std::array<char, 3> pair{};
    std::snprintf(pair.data(), pair.size(), "%02lX", byte(a, i) ^ byte(b, i));
    // For example, "1A" and "2b" give 0x1A ^ 0x2B = 0x31, so the pair must read "31".
    FUZZ_CHECK(result.substr(i, 2) == std::string_view(pair.data(), 2));
  }
}

void CheckXorss(const HeapText& first, const HeapText& second) {
  const std::size_t length = XorssLength(first.View());
  HeapBuffer out(length + 1);
  FUZZ_CHECK(XORSS(first.CText(), second.CText(), out.Data()) == 0);
  const std::string_view result = out.Text();
  FUZZ_CHECK(result.size() == length && length >= 8 && AllOf(result, IsUpperHexDigit));
  // A null output must not change the result code.
  FUZZ_CHECK(XORSS(first.CText(), second.CText(), nullptr) == 0);

  // Up to eight digits each: the 32-bit XOR with the constant.
  const std::string_view a = first.View();
  const std::string_view b = second.View();
  // Eight digits are the most that fit 32 bits. An empty text passes too and counts as 0.
  if (a.size() <= 8 && b.size() <= 8 && AllOf(a, IsHexDigit) && AllOf(b, IsHexDigit)) {
    const auto value = [](std::string_view text) {
      return static_cast<std::uint32_t>(std::strtoul(std::string(text).c_str(), nullptr, 16));
    };
    std::array<char, 9> expected{};
    std::snprintf(expected.data(), expected.size(), "%08X",
                  static_cast<unsigned>(value(a) ^ value(b) ^ value(kXorssConstant)));
    FUZZ_CHECK(result == std::string_view(expected.data(), 8));
  }
}

void CheckXorDataCheck(std::string_view text) {
  // Three bytes are written over the input: its buffer holds at least those.
  HeapBuffer buffer(std::max<std::size_t>(3, text.size() + 1));
  // The export overwrites its argument, so it works on a copy and the original text stays
  // available for XorCheckText below.
  std::memcpy(buffer.Data(), text.data(), text.size());
  buffer.Data()[text.size()] = '\0';
  FUZZ_CHECK(XORDataCheck(buffer.Data()) == 0);
  const std::string_view check = buffer.Text();
  if (text.size() < 4) {
    FUZZ_CHECK(check == "-1");
  } else {
    FUZZ_CHECK(check.size() == 2 && AllOf(check, IsUpperHexDigit));
  }
  const auto direct = XorCheckText(text);
  FUZZ_CHECK(check == std::string_view(direct.data(), direct.size()));
}

void CheckCalCryption(const HeapText& text, std::span<const std::uint8_t> data_bytes) {
  const std::size_t length = text.View().size();
  // The parentheses zero the block, so when fewer than kCodeLength bytes are left the remainder is
  // 0 rather than indeterminate.
  std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[kCodeLength]());
  std::copy_n(data_bytes.begin(), std::min(data_bytes.size(), kCodeLength), data.get());
  HeapBuffer out(kCodeLength + 1);
  const std::int32_t result = CalCryption(text.CText(), out.Data(), data.get());
  if (length > kCodeLength) {
    FUZZ_CHECK(result == TOBLIX_TEXT_TOO_LONG && out.Text().empty());
    // The code comparison below applies only to texts the export accepts.
    return;
  }
  FUZZ_CHECK(result == 0);
  const std::string_view code = out.Text();
  FUZZ_CHECK(code.size() == kCodeLength && AllOf(code, IsAlphanumeric));
  const DerivedCode derived =
      DeriveCode(text.View(), std::span<const std::uint8_t, kCodeLength>(data.get(), kCodeLength));
  FUZZ_CHECK(code == std::string_view(derived.data(), derived.size()));
  FUZZ_CHECK(CalCryption(text.CText(), nullptr, nullptr) == 0);
}

}  // namespace

// The input is one room byte, two texts each ended by 0x00, then raw data. Bytes 05 31 41 00 32 00
// FF give room 5, "1A", "2" and one data byte. The reads must keep this order, since each moves
// the shared position.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  toblix::fuzz::FuzzInput input(data, size);
  const std::size_t room = input.Byte();
  // Text() stops at 0x00, so the text holds no inner terminator and its C length equals its view's
  // size, which the length checks rely on.
  const HeapText first(input.Text(), true);
  const HeapText second(input.Text(), true);
  const std::string_view rest = input.Rest();

  CheckBitTexts(first.View(), room);
  CheckXorText(first.View(), second.View());
  CheckXorss(first, second);
  CheckXorDataCheck(first.View());
  CheckCalCryption(
      first, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));

  FUZZ_CHECK(HexToDec(first.CText()) == HexTextValue(first.View()));
  // Repeats the byte in all four positions: 0x80 becomes 0x80808080, which is negative as a signed
  // number, so the sign bit is exercised too.
  const std::int32_t a = static_cast<std::int32_t>(room * 0x01010101U);
  FUZZ_CHECK(NumberAnd(a, HexToDec(second.CText())) == (a & HexToDec(second.CText())));
  return 0;
}
