#include "reading/read_message.h"

#include <algorithm>

#include "keys/sector_key.h"
#include "link/card_commands.h"

namespace toblix {

ResultCode ReadCardContent(std::uint8_t first_block, std::uint8_t diversify, std::string_view key_text,
                           CardContent& out) noexcept {
  SectorKey key{};
  const ResultCode selected = SelectSectorKey(diversify, key_text, key);
  if (selected != kOk) return selected;

  CardBlocks blocks{};
  std::uint8_t block = first_block;
  for (std::size_t i = 0; i < kCardContentBytes / kBlockBytes; ++i) {
    BlockReply reply{};
    const ResultCode read = ReadBlock(key, block++, reply);  // an unsigned byte: 255 is followed by 0
    if (read != kOk) return read;
    std::copy_n(reply.begin(), kBlockBytes, blocks.begin() + static_cast<std::ptrdiff_t>(i * kBlockBytes));
  }
  // A room list that goes on (byte 47 set) costs one more read; what that
  // block holds is not reported.
  if (blocks[kCardContentBytes - 1] != 0) {
    BlockReply unused{};
    const ResultCode read = ReadBlock(key, block, unused);
    if (read != kOk) return read;
  }
  out = DecodeCardContent(blocks);
  return kOk;
}

}  // namespace toblix
