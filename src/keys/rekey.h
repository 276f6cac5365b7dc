// Preparing a new card: the system key installed as key A of one sector.
#pragma once

#include <cstdint>
#include <string_view>

#include "link/result_codes.h"

namespace toblix {

inline constexpr std::int32_t kSectorCount = 40;

// The trailer of sector 0-39: 4s+3 below 32, then 128 + 16(s-32) + 15.
constexpr std::uint8_t TrailerBlock(std::int32_t sector) noexcept {
  const std::int32_t block = sector < 32 ? 4 * sector + 3 : 128 + 16 * (sector - 32) + 15;
  return static_cast<std::uint8_t>(block & 0xFF);
}

// The card-key text without the blanks and control characters at its ends.
std::string_view TrimKeyText(std::string_view text) noexcept;

// FormatNewCard: 0, 102 (card key text not 12 characters once trimmed), 106
// (sector outside 0-39), 223, 103 (already opens with the system key), 104
// (does not open with the card key), 105 (trailer write failed). 102 and 106
// come before anything else, the port number included.
ResultCode FormatSector(std::uint32_t diversify, std::string_view system_key_text,
                        std::string_view card_key_text, std::int32_t sector, std::int32_t port) noexcept;

}  // namespace toblix
