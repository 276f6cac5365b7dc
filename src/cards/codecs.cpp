#include "cards/codecs.h"

#include <algorithm>
#include <array>

#include "utils/c_scan.h"

namespace toblix {
namespace {

// A piece holds at most 15 characters: the rest of an over-long piece is
// dropped, and the scan goes on at the next separator.
constexpr std::size_t kPieceCharacters = 15;

constexpr bool IsPieceEnd(char c) noexcept {
  return c == ' ' || c == ':' || c == '-' || c == '\0';
}

// One text, or date + " " + time read as one without joining them.
struct JoinedText {
  std::string_view first;
  std::string_view second;
  bool joined = false;

  [[nodiscard]] std::size_t size() const noexcept {
    return joined ? first.size() + 1 + second.size() : first.size();
  }
  // The character at i; the terminator at size().
  [[nodiscard]] char at(std::size_t i) const noexcept {
    if (i < first.size()) return first[i];
    if (!joined) return '\0';
    if (i == first.size()) return ' ';
    i -= first.size() + 1;
    return i < second.size() ? second[i] : '\0';
  }
};

// The terminator is processed as the last character, so the end of the text
// ends the last piece. Spaces right after a separator belong to it.
void SplitNumbers(const JoinedText& text, DateNumbers& numbers, int base) noexcept {
  numbers.fill(0);
  std::array<char, kPieceCharacters> piece{};
  std::size_t piece_length = 0;
  std::size_t out = 0;
  const std::size_t length = text.size();
  for (std::size_t in = 0; in <= length;) {
    const char c = text.at(in++);
    if (!IsPieceEnd(c)) {
      if (piece_length < piece.size()) piece[piece_length++] = c;
      continue;
    }
    const std::string_view digits(piece.data(), piece_length);
    const std::uint32_t value =
        base == 16 ? ScanHex(digits) : static_cast<std::uint32_t>(ScanDecimal(digits));
    if (out < numbers.size()) numbers[out++] = static_cast<std::uint8_t>(value & 0xFF);
    piece_length = 0;
    while (in < length && text.at(in) == ' ') ++in;
  }
}

// Level codes 0-7 name these host levels.
constexpr std::array<std::int32_t, 8> kLevelOfCode{0, 1, 2, 3, 10, 11, 12, 13};

}  // namespace

std::uint32_t ParseHexValue(std::string_view text) noexcept {
  return ScanHex(text);
}

void ReverseBytes(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src,
                  std::int32_t count) noexcept {
  if (count < 1) return;
  const std::size_t n = std::min({static_cast<std::size_t>(count), dst.size(), src.size()});
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
}

void ParseDateNumbers(std::string_view text, DateNumbers& numbers) noexcept {
  SplitNumbers(JoinedText{text, {}, false}, numbers, 10);
}

void ParseClockNumbers(std::string_view text, DateNumbers& numbers) noexcept {
  SplitNumbers(JoinedText{text, {}, false}, numbers, 16);
}

void ParseDateNumberTexts(std::string_view date, std::string_view time, DateNumbers& numbers) noexcept {
  SplitNumbers(JoinedText{date, time, true}, numbers, 10);
}

void ParseClockNumberTexts(std::string_view date, std::string_view time, DateNumbers& numbers) noexcept {
  SplitNumbers(JoinedText{date, time, true}, numbers, 16);
}

PackedDateTime PackDateTime(std::span<const std::uint8_t, 6> numbers) noexcept {
  const unsigned year = numbers[0], month = numbers[1], day = numbers[2];
  const unsigned hour = numbers[3], minute = numbers[4], second = numbers[5];
  return PackedDateTime{
      static_cast<std::uint8_t>((year << 1) | ((month >> 3) & 1)),
      static_cast<std::uint8_t>((month << 5) | (day & 31)),
      static_cast<std::uint8_t>(((hour & 31) << 3) | ((minute >> 3) & 7)),
      static_cast<std::uint8_t>((minute << 5) | ((second >> 1) & 31)),
  };
}

DateTimeNumbers UnpackDateTime(std::span<const std::uint8_t, 4> packed) noexcept {
  DateTimeNumbers numbers;
  numbers.year = packed[0] >> 1;
  numbers.month = (packed[0] & 1) * 8 + (packed[1] >> 5);
  numbers.day = packed[1] & 31;
  numbers.hour = packed[2] >> 3;
  numbers.minute = (packed[2] & 7) * 8 + (packed[3] >> 5);
  numbers.second = (packed[3] & 31) * 2;
  return numbers;
}

// Unsigned arithmetic: no level, however far outside the eight, overflows.
std::int32_t ToLevelCode(std::int32_t level) noexcept {
  return level / 10 != 0 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(level) - 6U) : level;
}

std::int32_t FromLevelCode(std::int32_t code) noexcept {
  if (code >= 0 && code < static_cast<std::int32_t>(kLevelOfCode.size())) {
    return kLevelOfCode[static_cast<std::size_t>(code)];
  }
  // Beyond the table, the inverse of ToLevelCode's formula.
  return code < 4 ? code : static_cast<std::int32_t>(static_cast<std::uint32_t>(code) + 6U);
}

PackedDateTime PackDateTimeTexts(std::string_view date, std::string_view time) noexcept {
  DateNumbers numbers{};
  ParseDateNumberTexts(date, time, numbers);
  return PackDateTime(std::span<const std::uint8_t>(numbers).first<6>());
}

}  // namespace toblix
