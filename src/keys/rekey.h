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

// Bytes 6-8 of a trailer hold each access-condition bit beside its inverted
// copy: the low half of byte 6 inverts the high half of byte 7, the high half
// of byte 6 the low half of byte 8, the low half of byte 7 the high half of
// byte 8. Bytes that break this block the sector of a real card for good.
constexpr bool ConsistentAccessBytes(std::uint8_t b6, std::uint8_t b7, std::uint8_t b8) noexcept {
  return (b6 & 0x0F) == ((b7 >> 4) ^ 0x0F) && (b6 >> 4) == ((b8 & 0x0F) ^ 0x0F) &&
         (b7 & 0x0F) == ((b8 >> 4) ^ 0x0F);
}

// The card-key text without the blanks and control characters at its ends.
std::string_view TrimKeyText(std::string_view text) noexcept;

// FormatNewCard: 0, 102 (card key text not 12 characters once trimmed), 106
// (sector outside 0-39), 223, 103 (already opens with the system key), 104
// (does not open with the card key, or the trailer read carries less than
// the whole block or no sound access-condition triple, which is then never
// written back), 105 (trailer write failed). 102 and 106 come before anything
// else, the port number included.
ResultCode FormatSector(std::uint32_t diversify, std::string_view system_key_text,
                        std::string_view card_key_text, std::int32_t sector, std::int32_t port) noexcept;

}  // namespace toblix
