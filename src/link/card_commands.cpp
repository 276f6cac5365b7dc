#include "link/card_commands.h"

#include <algorithm>

#include "link/frame.h"

namespace toblix {

ResultCode ReadCardSerial(CardSerial& serial) noexcept {
  EncoderFrame reply;
  const ResultCode exchanged = Exchange(kCommandCardSerial, {}, reply);
  if (exchanged != kOk) return exchanged;
  if (reply.Status() != 0) return MapDeviceStatus(reply.Status());
  // A reply cut short of what its length byte names would give a wrong serial,
  // and a key diversified from it that no lock derives.
  if (reply.Length() != 5 || reply.Carried() != 5) return kBadLength;
  std::copy_n(reply.Payload().begin(), 5, serial.begin());
  serial[4] = static_cast<std::uint8_t>(serial[0] ^ serial[1] ^ serial[2] ^ serial[3]);
  return kOk;
}

BlockRead ReadBlockDetailed(const SectorKey& scrambled_key, std::uint8_t block, BlockReply& out) noexcept {
  std::array<std::uint8_t, 8> payload{block, 1};
  std::copy(scrambled_key.begin(), scrambled_key.end(), payload.begin() + 2);
  EncoderFrame reply;
  // Exchange fails only in OpenPort or ReceiveFrame: the link itself.
  const ResultCode exchanged = Exchange(kCommandReadBlock, payload, reply);
  if (exchanged != kOk) return {exchanged, true};
  if (reply.Status() != 0) return {reply.Status(), false};
  // A block is 16 bytes: a reply that carries fewer holds no block, and
  // zeros in its place would be taken for card data.
  if (reply.Carried() < kBlockBytes) return {kBadLength, true};
  std::copy_n(reply.Payload().begin(), kBlockReplyBytes, out.begin());
  return {kOk, false};
}

ResultCode ReadBlock(const SectorKey& scrambled_key, std::uint8_t block, BlockReply& out) noexcept {
  return ReadBlockDetailed(scrambled_key, block, out).code;
}

ResultCode WriteBlock(const SectorKey& scrambled_key, std::uint8_t block,
                      std::span<const std::uint8_t, kBlockBytes> data) noexcept {
  // Byte 2 carries no assigned value; 0 is sent.
  std::array<std::uint8_t, 25> payload{block, 1, 0};
  std::copy(data.begin(), data.end(), payload.begin() + 3);
  std::copy(scrambled_key.begin(), scrambled_key.end(), payload.begin() + 19);
  EncoderFrame reply;
  const ResultCode exchanged = Exchange(kCommandWriteBlock, payload, reply);
  if (exchanged != kOk) return exchanged;
  if (reply.Status() != 0) return reply.Status();
  return kOk;
}

}  // namespace toblix
