// Sector keys: key text to bytes, scrambling for the wire, diversification by
// the card's serial number.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "link/card_commands.h"
#include "link/result_codes.h"

namespace toblix {

// The first digit_count characters of text, two per byte as "%x" reads a
// two-character string; a shorter text counts as continued with '0'. A pair
// that holds no hexadecimal number gives 0. out receives digit_count / 2 bytes.
void ParseHexKey(std::string_view text, std::span<std::uint8_t> out, std::size_t digit_count) noexcept;

// Requests carry keys scrambled; the encoder's firmware undoes it.
void ScrambleKey(SectorKey& key) noexcept;
void UnscrambleKey(SectorKey& key) noexcept;

// Mixes a card serial into a plain key.
SectorKey DiversifyKey(const SectorKey& key, const CardSerial& serial) noexcept;

// The scrambled key for a request: the parsed text, diversified by the card
// serial (one exchange) when the low byte of diversify is not 0. 0, or 223
// when the serial cannot be read.
ResultCode SelectSectorKey(std::uint32_t diversify, std::string_view key_text, SectorKey& out) noexcept;

}  // namespace toblix
