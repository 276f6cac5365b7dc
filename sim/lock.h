// Helpers around the lock of simulator.h for tests and toblix-sim.
#pragma once

#include <cstdint>
#include <vector>

#include "simulator.h"

namespace toblix::sim {

// LockLogEvents writes the status word with bit 15 set, the status bits in
// bits 10-0 and the count of the events that fit in bytes 8-9. An event's
// year is the card's two-digit year field (0-127); 2000-2127 count as 0-127.
//
// What LockLogEvents returns when the card holds no data-register header at
// the block given, or the header's TypeByte names no block the lock may use
// (block 0, a sector trailer, a block beyond the card).
inline constexpr int kLockNoDataRegister = -1;

// The first block of the card that holds a data-register header whose
// TypeByte names a block the lock may use; -1 when none does.
int FindDataRegisterHeader(const CardModel& card);

// count events with card numbers first_card_number, +1, ... and times that
// step on by 97 minutes and 14 seconds from 09-01-01 00:00:00 (months of 28
// days, so every date is valid); seconds stay even, as the card keeps them.
std::vector<LockEvent> SyntheticLockEvents(int count, std::uint32_t first_card_number = 1);

}  // namespace toblix::sim
