// The scan of a data-register card's data blocks for event records.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "link/card_commands.h"
#include "link/result_codes.h"
#include "reading/event_record.h"

namespace toblix {

inline constexpr std::size_t kMaxScannedBlocks = 120;
inline constexpr std::size_t kMaxEventRecords = 2 * kMaxScannedBlocks;

// The records in the order their blocks were read, two per block.
struct RecordTable {
  std::array<EventRecord, kMaxEventRecords> records{};
  std::size_t size = 0;

  [[nodiscard]] std::span<const EventRecord> Records() const noexcept {
    return std::span<const EventRecord>(records).first(size);
  }
};

// Reads every block from 4 to 255 but the trailers and the four blocks from
// the header block on, until 120 blocks have been read. header_block is
// compared whole: a value beyond a byte never matches. A block the encoder
// refuses (no such block, a key that does not open it) adds nothing; a lost
// link ends the scan with its code. 0 when the link held.
ResultCode ScanDataBlocks(const SectorKey& key, std::int32_t header_block, RecordTable& table) noexcept;

}  // namespace toblix
