// What ReadMessage reports from the first three blocks of a card: Code16 as
// text, the card number, the level and the date that the date mode names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "reading/fixed_text.h"

namespace toblix {

inline constexpr std::size_t kCardContentBytes = 48;  // three blocks as read
using CardBlocks = std::array<std::uint8_t, kCardContentBytes>;

// "YY-MM-DD"; a year field of 100 or more takes three digits.
using DateText = FixedText<9>;

struct CardContent {
  FixedText<4> code16;  // lower-case hexadecimal, no leading zeros
  std::int32_t card_number = 0;
  std::int32_t level = 0;        // 0-3, 10-13
  std::optional<DateText> date;  // none in date modes 3, 4, 6 and 7
};

// Code16 as the readers write it: 1 to 4 lower-case digits.
FixedText<4> FormatCode16(std::uint16_t code16) noexcept;

// The date of the date field (bytes 9-14) as the date mode in bits 7-5 of
// the mode byte lays it out.
std::optional<DateText> DecodeDateField(std::uint8_t mode_byte,
                                        std::span<const std::uint8_t, 6> field) noexcept;

CardContent DecodeCardContent(std::span<const std::uint8_t, kCardContentBytes> blocks) noexcept;

}  // namespace toblix
