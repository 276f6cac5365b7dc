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

// The scrambling constants are shared with the encoder's firmware and the
// locks, not a site secret. They are fixed forever: every build must read and
// write the same cards. Do not change them.
inline constexpr SectorKey kScrambleMask{0x5A, 0xC3, 0x96, 0x3C, 0xA5, 0x69};
inline constexpr SectorKey kScrambleAddend{0x17, 0x2B, 0x4D, 0x61, 0x8F, 0xD3};

// Requests carry keys scrambled: bits of each byte reversed, bytes reversed,
// XOR with the mask, plus the addend. The encoder's firmware undoes it.
void ScrambleKey(SectorKey& key) noexcept;
void UnscrambleKey(SectorKey& key) noexcept;

// Mixes a card serial into a plain key.
SectorKey DiversifyKey(const SectorKey& key, const CardSerial& serial) noexcept;

// The scrambled key for a request: the parsed text, diversified by the card
// serial (one exchange) when the low byte of diversify is not 0. 0, or 223
// when the serial cannot be read.
ResultCode SelectSectorKey(std::uint32_t diversify, std::string_view key_text, SectorKey& out) noexcept;

}  // namespace toblix
