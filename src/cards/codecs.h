// The card image, the common header's fields and the codecs that turn host
// arguments into card fields and back. Pure functions: no I/O, no state.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace toblix {

// Two or three 16-byte blocks, written from a first block by WriteBlocks.
// Bytes that no field sets are 0.
using CardImage = std::array<std::uint8_t, 48>;

// Year (two digits), month, day, hour, minute, second.
struct DateTimeNumbers {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// 32-bit big-endian bit field: year 7 | month 4 | day 5 | hour 5 | minute 6 | second/2 5.
using PackedDateTime = std::array<std::uint8_t, 4>;

// The pieces of a date-time text, one byte each, at most 16.
using DateNumbers = std::array<std::uint8_t, 16>;

// "%lx": the unsigned 32-bit value of a hexadecimal text.
std::uint32_t ParseHexValue(std::string_view text) noexcept;

// dst[i] = src[n-1-i] for n = count bytes; nothing when count < 1.
void ReverseBytes(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src,
                  std::int32_t count) noexcept;

// Splits at ' ', ':', '-' and the end; each piece read as "%d", its low 8
// bits stored. Missing numbers stay 0; over-long pieces and extra pieces never
// write outside the buffers.
void ParseDateNumbers(std::string_view text, DateNumbers& numbers) noexcept;
// The same, each piece read as "%x".
void ParseClockNumbers(std::string_view text, DateNumbers& numbers) noexcept;
// Both, on date + " " + time read as one text without joining them.
void ParseDateNumberTexts(std::string_view date, std::string_view time, DateNumbers& numbers) noexcept;
void ParseClockNumberTexts(std::string_view date, std::string_view time, DateNumbers& numbers) noexcept;

PackedDateTime PackDateTime(std::span<const std::uint8_t, 6> numbers) noexcept;
DateTimeNumbers UnpackDateTime(std::span<const std::uint8_t, 4> packed) noexcept;

// Levels 0-3 and 10-13 <-> codes 0-7.
std::int32_t ToLevelCode(std::int32_t level) noexcept;
std::int32_t FromLevelCode(std::int32_t code) noexcept;

// Packs date + " " + time: the common road of every date field. The two
// texts are read as one without copying them, so no length is too long.
PackedDateTime PackDateTimeTexts(std::string_view date, std::string_view time) noexcept;

}  // namespace toblix
