/*
 * Writes consecutive 16-byte pieces of data under one key, advancing the block number apart from
 * the data offset so that a trailer uses up no data.
 */
#include "keys/write_blocks.h"

#include "keys/sector_key.h"
#include "link/card_commands.h"

namespace toblix {

ResultCode WriteBlocks(std::uint8_t diversify, std::string_view key_text, std::uint8_t first_block,
                       std::int32_t block_count, std::span<const std::uint8_t> data) noexcept {
  SectorKey key{};
  const ResultCode selected = SelectSectorKey(diversify, key_text, key);
  if (selected != kOk) return selected;
  std::uint8_t block = first_block;
  for (std::int32_t k = 0; k < block_count; ++k) {
    const auto offset = static_cast<std::size_t>(k) * kBlockBytes;
    if (offset + kBlockBytes > data.size()) return kBlockWriteFailed;
    // Starting at block 2, three writes land on 2, 4 and 5, since 3 is a trailer.
    block = static_cast<std::uint8_t>(SkipTrailer(block));
    if (WriteBlock(key, block, data.subspan(offset).first<kBlockBytes>()) != kOk) return kBlockWriteFailed;
    ++block;  // an unsigned byte: 255 is followed by 0
  }
  return kOk;
}

}  // namespace toblix
