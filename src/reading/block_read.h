// A block read that tells an encoder's refusal from a lost link.
#pragma once

#include <cstdint>

#include "link/card_commands.h"
#include "link/result_codes.h"

namespace toblix {

struct BlockRead {
  ResultCode code = kOk;
  // The port would not open, or no sound reply came back. A raw status byte
  // may carry any value, so only where the failure arose tells the two apart.
  bool link_failure = false;
};

// ReadBlock, with the kind of failure: 0 with the 20 reply bytes in out; the
// open or receive failure (link_failure set); the raw status byte.
BlockRead ReadBlockDetailed(const SectorKey& scrambled_key, std::uint8_t block, BlockReply& out) noexcept;

}  // namespace toblix
