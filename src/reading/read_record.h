// ReadRecord: the event record reader's block reads.
#pragma once

#include <cstdint>
#include <string_view>

#include "link/result_codes.h"
#include "reading/event_record.h"
#include "reading/record_scan.h"

namespace toblix {

struct EventLog {
  bool info_read = false;  // the register information block was read
  RegisterInfoBlock info;
  RecordTable table;
};

// Selects the key, reads the header block (low byte of header_block), then
// the register information block its type byte names; with a count that is
// not 0, scans the data blocks and sends the end of operation.
// 0; 223 or the code of either first read (info_read stays false); or the
// code of a lost link during the scan when the records read by then fall
// short of the count (no end of operation then).
ResultCode ReadEventLog(std::int32_t header_block, std::uint8_t diversify, std::string_view key_text,
                        EventLog& log) noexcept;

}  // namespace toblix
