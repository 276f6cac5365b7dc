// The run of block writes that every card builder ends with: one sector key
// for the whole run, trailers stepped over.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "link/result_codes.h"

namespace toblix {

// Selects the key once, then writes block_count blocks of data from
// first_block, stepping over trailers. 0, 223 from the key, or 212 at the
// first block that fails (the blocks before it stay written).
ResultCode WriteBlocks(std::uint8_t diversify, std::string_view key_text, std::uint8_t first_block,
                       std::int32_t block_count, std::span<const std::uint8_t> data) noexcept;

}  // namespace toblix
