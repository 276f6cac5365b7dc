/*
 * Sends one read-block command and sorts a failure by where it arose: in the exchange, or in the
 * status of a reply that did arrive. The caller's out is written only on success.
 */
#include "reading/block_read.h"

#include <algorithm>
#include <array>

#include "link/frame.h"

namespace toblix {

BlockRead ReadBlockDetailed(const SectorKey& scrambled_key, std::uint8_t block, BlockReply& out) noexcept {
  std::array<std::uint8_t, 8> payload{block, 1};
  std::copy(scrambled_key.begin(), scrambled_key.end(), payload.begin() + 2);
  EncoderFrame reply;
  // Exchange fails only in OpenPort or ReceiveFrame: the link itself.
  const ResultCode exchanged = Exchange(kCommandReadBlock, payload, reply);
  if (exchanged != kOk) return {exchanged, true};
  if (reply.Status() != 0) return {reply.Status(), false};
  std::copy_n(reply.Payload().begin(), kBlockReplyBytes, out.begin());
  return {};
}

}  // namespace toblix
