// Argument marshalling shared by the exports.
#pragma once

#include <cstdint>
#include <string_view>

namespace toblix::api {

// A null text pointer (VB6's vbNullString, a nil PChar) reads as the empty text.
inline std::string_view Text(const char* text) noexcept {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// Integer arguments that stand for a block number, a flag or a byte use their low 8 bits.
inline std::uint8_t LowByte(std::int32_t value) noexcept { return static_cast<std::uint8_t>(value & 0xFF); }

// Writes value through an output pointer the host may have left null.
inline void Store(std::int32_t* out, std::int32_t value) noexcept {
  if (out != nullptr) *out = value;
}

}  // namespace toblix::api
