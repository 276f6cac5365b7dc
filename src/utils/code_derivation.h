// The 12-character alphanumeric code of CalCryption: a short text and 12
// data bytes, masked, multiplied, mixed with the data and stepped onto
// digits and letters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace toblix {

inline constexpr std::size_t kCodeLength = 12;
using DerivedCode = std::array<char, kCodeLength>;

// The three word multipliers (odd, so each multiplication is a bijection).
// Codes are handed to hosts and compared later: these values are fixed
// forever, the same in every build.
inline constexpr std::array<std::uint32_t, 3> kCodeMultipliers{0x2F6B3A4DU, 0x7C1E95B3U, 0xB4D2E817U};

// Adds step to c (mod 256) until it is an ASCII digit or letter.
std::uint8_t StepToAlphanumeric(std::uint8_t c, std::uint8_t step) noexcept;

// The code of text (read as its first 12 characters, filled up with spaces)
// and data.
DerivedCode DeriveCode(std::string_view text, std::span<const std::uint8_t, kCodeLength> data) noexcept;

}  // namespace toblix
