// The encoder's card commands: card serial, block read, block write.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "link/result_codes.h"

namespace toblix {

inline constexpr std::uint8_t kCommandCardSerial = 0x90;
inline constexpr std::uint8_t kCommandReadBlock = 0x93;
inline constexpr std::uint8_t kCommandWriteBlock = 0x94;

inline constexpr std::size_t kBlockBytes = 16;
inline constexpr std::size_t kBlockReplyBytes = 20;

using BlockImage = std::array<std::uint8_t, kBlockBytes>;
using BlockReply = std::array<std::uint8_t, kBlockReplyBytes>;
using SectorKey = std::array<std::uint8_t, 6>;
// The four serial bytes in the encoder's order, then their XOR.
using CardSerial = std::array<std::uint8_t, 5>;

// 0; the open or receive failure; a mapped device status; 239 for a length
// other than 5. Byte 4 is the XOR of bytes 0 to 3, whatever the encoder sent.
ResultCode ReadCardSerial(CardSerial& serial) noexcept;

// 0 with the 20 bytes after the reply's length byte (zeros where a reply of
// 16 to 19 payload bytes carried none); the open or receive failure; the raw
// status byte; 239 for a reply of fewer than 16 payload bytes. out is
// written only on 0.
ResultCode ReadBlock(const SectorKey& scrambled_key, std::uint8_t block, BlockReply& out) noexcept;

struct BlockRead {
  ResultCode code = kOk;
  // The port would not open, or no sound reply came back (one cut short of a
  // block included). A raw status byte may carry any value, so only where the
  // failure arose tells the two apart.
  bool link_failure = false;
};

// ReadBlock, with the kind of failure: the event log scan steps over a block
// the card refuses but stops when the link is lost.
BlockRead ReadBlockDetailed(const SectorKey& scrambled_key, std::uint8_t block, BlockReply& out) noexcept;

// 0; the open or receive failure; the raw status byte.
ResultCode WriteBlock(const SectorKey& scrambled_key, std::uint8_t block,
                      std::span<const std::uint8_t, kBlockBytes> data) noexcept;

// A sector trailer (block % 4 == 3 below 128, block % 16 == 15 from 128 on)
// moves on to the next block; any other block is left alone.
constexpr std::uint32_t SkipTrailer(std::uint32_t block) noexcept {
  const bool trailer = block >= 128 ? block % 16 == 15 : block % 4 == 3;
  return trailer ? block + 1 : block;
}

}  // namespace toblix
