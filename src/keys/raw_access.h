// Raw block access for the host: any block, a key given as text, never
// diversified, no trailer skipped, refusals passed on as raw status bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "link/card_commands.h"
#include "link/result_codes.h"

namespace toblix {

// ReadMIFS: the 20 reply bytes into out, only on success.
ResultCode ReadRawBlock(std::uint8_t block, std::string_view key_text, BlockReply& out) noexcept;

// WriteMIFS: the 32-digit data text to the block, then the end of operation.
ResultCode WriteRawBlock(std::uint8_t block, std::string_view key_text, std::string_view data_text) noexcept;

}  // namespace toblix
