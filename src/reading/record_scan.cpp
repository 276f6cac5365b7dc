/*
 * Walks the card's blocks upwards and appends two event records for each successful read. Refused
 * blocks are passed over and do not count towards the limit, which also keeps the table within its
 * capacity. On a lost link, the records gathered so far stay in the table for the caller.
 */
#include "reading/record_scan.h"

#include "link/card_commands.h"

namespace toblix {
namespace {

constexpr std::int32_t kFirstDataBlock = 4;  // the card header's sector is never scanned
constexpr std::int32_t kLastBlock = 255;
constexpr std::int32_t kHeaderBlocks = 4;

}  // namespace

ResultCode ScanDataBlocks(const SectorKey& key, std::int32_t header_block, RecordTable& table) noexcept {
  table.size = 0;
  std::size_t blocks_read = 0;
  for (std::int32_t block = kFirstDataBlock; blocks_read < kMaxScannedBlocks; ++block) {
    block = static_cast<std::int32_t>(SkipTrailer(static_cast<std::uint32_t>(block)));
    // Must come before the range check: a header at 252 moves block to 256, which ends the scan
    // instead of wrapping to 0.
    if (block == header_block) block += kHeaderBlocks;
    if (block > kLastBlock) break;
    BlockReply reply{};
    const BlockRead read = ReadBlockDetailed(key, static_cast<std::uint8_t>(block), reply);
    if (read.link_failure) return read.code;
    if (read.code != kOk) continue;
    const std::span<const std::uint8_t, kBlockReplyBytes> data(reply);
    table.records[table.size++] = DecodeEventRecord(data.first<kEventRecordBytes>());
    table.records[table.size++] = DecodeEventRecord(data.subspan<kEventRecordBytes, kEventRecordBytes>());
    ++blocks_read;
  }
  return kOk;
}

}  // namespace toblix
