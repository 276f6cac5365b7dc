// Number reading in the manner of the C conversions "%x", "%lx" and "%d",
// on a view that may lack a terminator: leading white space skipped, an
// optional sign, for hexadecimal an optional "0x"/"0X" before a digit, then
// digits up to the first other character. Values are 32-bit, as on the
// platforms the hosts were written for: a number too large for 32 bits gives
// the largest value (negated when a minus sign stands before it).
#pragma once

#include <cstdint>
#include <string_view>

namespace toblix {

struct ScannedNumber {
  std::uint32_t value = 0;  // two's complement for a negative number
  bool has_digits = false;
  std::size_t end = 0;  // index after the last character read
};

constexpr bool IsCSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr int DigitValue(char c, int base) noexcept {
  int value = 99;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value < base ? value : -1;
}

constexpr ScannedNumber ScanCNumber(std::string_view text, int base, bool is_signed) noexcept {
  ScannedNumber result;
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      DigitValue(text[i + 2], 16) >= 0) {
    i += 2;
  }
  // Signed numbers saturate at 2^31 - 1 (or 2^31 when negative), unsigned at 2^32 - 1.
  const std::uint64_t limit = is_signed ? (negative ? 0x80000000ULL : 0x7FFFFFFFULL) : 0xFFFFFFFFULL;
  std::uint64_t magnitude = 0;
  bool saturated = false;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) break;
    result.has_digits = true;
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (magnitude > limit) {
      magnitude = limit;
      saturated = true;
    }
  }
  result.end = result.has_digits ? i : 0;
  if (!result.has_digits) return result;
  auto value = static_cast<std::uint32_t>(magnitude);
  if (negative && !(saturated && !is_signed)) value = static_cast<std::uint32_t>(0U - value);
  result.value = value;
  return result;
}

// "%lx" / "%x": the unsigned 32-bit value; 0 when there is no digit.
constexpr std::uint32_t ScanHex(std::string_view text) noexcept {
  return ScanCNumber(text, 16, false).value;
}

// "%d": the signed 32-bit value; 0 when there is no digit.
constexpr std::int32_t ScanDecimal(std::string_view text) noexcept {
  return static_cast<std::int32_t>(ScanCNumber(text, 10, true).value);
}

}  // namespace toblix
