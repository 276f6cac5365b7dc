// ReadMessage: the card content reader's block reads.
#pragma once

#include <cstdint>
#include <string_view>

#include "link/result_codes.h"
#include "reading/card_content.h"

namespace toblix {

// Selects the key, reads blocks first_block, +1 and +2 exactly (no trailer
// stepped over), then +3 when byte 47 is not 0, and decodes them. 0 with
// out filled; otherwise 223 or the read's code, and out is left as it was.
ResultCode ReadCardContent(std::uint8_t first_block, std::uint8_t diversify, std::string_view key_text,
                           CardContent& out) noexcept;

}  // namespace toblix
