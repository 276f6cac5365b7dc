// The road every card builder's export ends with: the image is written only
// when the builder accepted its arguments, then the operation is closed.
#pragma once

#include <cstdint>
#include <string_view>

#include "cards/card_header.h"
#include "link/result_codes.h"

namespace toblix {

// Arguments 3, 4 and 5 of every builder that writes with WriteBlocks.
struct WriteTarget {
  std::uint8_t first_block = 0;
  std::uint8_t diversify = 0;
  std::string_view key_text;
};

// A refusal returns at once, with no exchange at all. Otherwise WriteBlocks
// (its failure returned unchanged), then EndOperation(1), whose result is
// ignored, and 0.
ResultCode IssueImage(const WriteTarget& target, const CardBuild& card) noexcept;

// Blocks 60, 61, 62 with WriteBlock and the factory transport key; the first
// failing write's result unchanged, else EndOperation(1) and 0.
ResultCode IssueInstallImage(const CardImage& image) noexcept;

}  // namespace toblix
