#include "cards/issue.h"

#include <span>

#include "cards/installation_card.h"
#include "keys/sector_key.h"
#include "keys/write_blocks.h"
#include "link/card_commands.h"
#include "link/device_commands.h"

namespace toblix {
namespace {

// Every new card opens with six bytes FF: the installation card is written
// before the system's key is on the card. Not a secret.
constexpr SectorKey kTransportKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

ResultCode CloseOperation() noexcept {
  static_cast<void>(EndOperation(1));  // every caller ignores its result
  return kOk;
}

}  // namespace

ResultCode IssueImage(const WriteTarget& target, const CardBuild& card) noexcept {
  if (card.Refused()) return card.refusal;
  const std::span<const std::uint8_t> data =
      std::span<const std::uint8_t>(card.image)
          .first(static_cast<std::size_t>(card.block_count) * kBlockBytes);
  const ResultCode written =
      WriteBlocks(target.diversify, target.key_text, target.first_block, card.block_count, data);
  if (written != kOk) return written;
  return CloseOperation();
}

ResultCode IssueInstallImage(const CardImage& image) noexcept {
  SectorKey key = kTransportKey;
  ScrambleKey(key);
  const std::span<const std::uint8_t> bytes(image);
  for (std::int32_t i = 0; i < kInstallBlocks; ++i) {
    const auto block = static_cast<std::uint8_t>(kInstallFirstBlock + i);
    const ResultCode written =
        WriteBlock(key, block, bytes.subspan(static_cast<std::size_t>(i) * kBlockBytes).first<kBlockBytes>());
    if (written != kOk) return written;
  }
  return CloseOperation();
}

}  // namespace toblix
