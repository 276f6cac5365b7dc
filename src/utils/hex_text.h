// Hexadecimal and bit texts, and the XOR of hexadecimal texts done on text:
// every text is read two digits at a time, so no whole bit text is ever
// built and a result of any length goes straight into the caller's room.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace toblix {

// The constant that XORSS mixes into every result. It is shared with the
// programs that read the results, so it is fixed forever: changing it breaks
// every code already handed out. Not a setting, not a site secret.
inline constexpr std::string_view kXorssConstant = "5A3C96E1";

// Results of XORSS carry at least this many digits.
inline constexpr std::size_t kXorssMinimumDigits = 8;

// Four '0'/'1' characters per upper-case hexadecimal digit, most significant
// bit first; any other character (lower case included) gives nothing. Writes
// what fits into out and returns the count written.
std::size_t HexToBits(std::string_view text, std::span<char> out) noexcept;

// A bit text, zero-filled on the left to whole groups of four (at least one),
// as upper-case digits; a group that is not a bit text gives no digit.
// Writes what fits into out and returns the count written.
std::size_t BitsToHex(std::string_view bits, std::span<char> out) noexcept;

// The two result digits of one position of XorHexText: a_pair holds one or
// two characters, b_pair none to two. A bit present on one side only gives 1.
std::array<char, 2> XorHexPair(std::string_view a_pair, std::string_view b_pair) noexcept;

// Length of XorHexText(a, b): two digits for every started pair of a.
constexpr std::size_t XorHexTextLength(std::string_view a) noexcept {
  return (a.size() + 1) / 2 * 2;
}

// a XOR b on text, in upper case; b beyond a's length is never read. Writes
// what fits into out and returns the count written.
std::size_t XorHexText(std::string_view a, std::string_view b, std::span<char> out) noexcept;

// Length of the XORSS result for its first text.
constexpr std::size_t XorssLength(std::string_view first) noexcept {
  return first.size() < kXorssMinimumDigits ? kXorssMinimumDigits : XorHexTextLength(first);
}

// XORSS: both texts zero-filled on the left to 8 digits, XORed, then XORed
// with kXorssConstant. Writes what fits into out and returns the count written.
std::size_t XorssText(std::string_view first, std::string_view second, std::span<char> out) noexcept;

// The XOR check of XORDataCheck: "AC" XORed with every pair of the text
// (zero-filled on the left to an even length); "-1" for fewer than 4 characters.
std::array<char, 2> XorCheckText(std::string_view text) noexcept;

// HexToDec: the "%lx" value of the text's first 63 characters, the room of the
// work area that hosts were written against.
std::int32_t HexTextValue(std::string_view text) noexcept;

}  // namespace toblix
