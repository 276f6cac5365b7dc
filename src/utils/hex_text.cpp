#include "utils/hex_text.h"

#include <algorithm>

#include "utils/c_scan.h"

namespace toblix {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::array<std::string_view, 16> kDigitBits{"0000", "0001", "0010", "0011", "0100", "0101",
                                                      "0110", "0111", "1000", "1001", "1010", "1011",
                                                      "1100", "1101", "1110", "1111"};
constexpr std::size_t kHexToDecRoom = 63;

constexpr char ToUpperAscii(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Up to two characters of text from position at, the text read with pad '0'
// characters in front of it; fewer at its end, none beyond it.
std::string_view PairAt(std::string_view text, std::size_t pad, std::size_t at,
                        std::array<char, 2>& room) noexcept {
  std::size_t count = 0;
  for (std::size_t i = at; i < at + 2 && i < pad + text.size(); ++i) {
    room[count++] = i < pad ? '0' : text[i - pad];
  }
  return {room.data(), count};
}

void Put(std::span<char> out, std::size_t& written, char c) noexcept {
  if (written < out.size()) out[written++] = c;
}

void PutPair(std::span<char> out, std::size_t& written, const std::array<char, 2>& digits) noexcept {
  for (char c : digits) Put(out, written, c);
}

}  // namespace

std::size_t HexToBits(std::string_view text, std::span<char> out) noexcept {
  std::size_t written = 0;
  for (char c : text) {
    const std::size_t digit = kHexDigits.find(c);
    if (digit == std::string_view::npos) continue;
    for (char bit : kDigitBits[digit]) Put(out, written, bit);
  }
  return written;
}

std::size_t BitsToHex(std::string_view bits, std::span<char> out) noexcept {
  const std::size_t padded = std::max<std::size_t>(4, (bits.size() + 3) / 4 * 4);
  const std::size_t pad = padded - bits.size();
  std::size_t written = 0;
  for (std::size_t group = 0; group < padded; group += 4) {
    std::array<char, 4> text{};
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t at = group + i;
      text[i] = at < pad ? '0' : bits[at - pad];
    }
    const auto* found = std::find(kDigitBits.begin(), kDigitBits.end(), std::string_view(text.data(), 4));
    if (found != kDigitBits.end())
      Put(out, written, kHexDigits[static_cast<std::size_t>(found - kDigitBits.begin())]);
  }
  return written;
}

std::array<char, 2> XorHexPair(std::string_view a_pair, std::string_view b_pair) noexcept {
  std::array<char, 2> upper{};
  std::array<char, 8> a_bits{};
  std::array<char, 8> b_bits{};
  const auto bits_of = [&upper](std::string_view pair, std::span<char> bits) {
    const std::size_t length = std::min(pair.size(), upper.size());
    // A plain loop: GCC 12 misreads std::transform here as an overflow at -O3.
    for (std::size_t i = 0; i < length; ++i) upper[i] = ToUpperAscii(pair[i]);
    return HexToBits(std::string_view(upper.data(), length), bits);
  };
  const std::size_t a_count = bits_of(a_pair, a_bits);
  const std::size_t b_count = bits_of(b_pair, b_bits);

  // A missing bit compares as the empty text: unequal to any bit, equal to another missing one.
  std::array<char, 8> result{};
  for (std::size_t j = 0; j < result.size(); ++j) {
    const char a = j < a_count ? a_bits[j] : '\0';
    const char b = j < b_count ? b_bits[j] : '\0';
    result[j] = a == b ? '0' : '1';
  }
  std::array<char, 2> digits{'0', '0'};
  BitsToHex(std::string_view(result.data(), result.size()), digits);
  return digits;
}

std::size_t XorHexText(std::string_view a, std::string_view b, std::span<char> out) noexcept {
  std::size_t written = 0;
  std::array<char, 2> a_room{};
  std::array<char, 2> b_room{};
  for (std::size_t at = 0; at < a.size(); at += 2) {
    PutPair(out, written, XorHexPair(PairAt(a, 0, at, a_room), PairAt(b, 0, at, b_room)));
  }
  return written;
}

std::size_t XorssText(std::string_view first, std::string_view second, std::span<char> out) noexcept {
  const auto pad_of = [](std::string_view text) {
    return text.size() < kXorssMinimumDigits ? kXorssMinimumDigits - text.size() : 0;
  };
  const std::size_t first_pad = pad_of(first);
  const std::size_t second_pad = pad_of(second);
  const std::size_t length = XorssLength(first);
  std::array<char, 2> first_room{};
  std::array<char, 2> second_room{};
  std::array<char, 2> constant_room{};
  // Each pair of the result depends on the same pair of the inputs only, so
  // both XORs are done pair by pair. From the last pair back: a host may pass
  // an input text as out too, and the result pair at `at` lands on input
  // characters at or after `at` (the padding shifts inputs to the right),
  // which are read by then.
  for (std::size_t at = length; at > 0;) {
    at -= 2;
    const std::array<char, 2> mixed =
        XorHexPair(PairAt(first, first_pad, at, first_room), PairAt(second, second_pad, at, second_room));
    const std::array<char, 2> digits = XorHexPair(std::string_view(mixed.data(), mixed.size()),
                                                  PairAt(kXorssConstant, 0, at, constant_room));
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (at + i < out.size()) out[at + i] = digits[i];
    }
  }
  return std::min(length, out.size());
}

std::array<char, 2> XorCheckText(std::string_view text) noexcept {
  if (text.size() < 4) return {'-', '1'};
  const std::size_t pad = text.size() % 2;
  std::array<char, 2> check{'A', 'C'};
  std::array<char, 2> room{};
  for (std::size_t at = 0; at < pad + text.size(); at += 2) {
    check = XorHexPair(std::string_view(check.data(), check.size()), PairAt(text, pad, at, room));
  }
  return check;
}

std::int32_t HexTextValue(std::string_view text) noexcept {
  return static_cast<std::int32_t>(ScanHex(text.substr(0, kHexToDecRoom)));
}

}  // namespace toblix
