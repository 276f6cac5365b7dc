// The wire log: every request and reply, with a time stamp, the command by
// name, the payload in hex and the status by meaning.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "simulator.h"

namespace toblix::sim {

// "block read" for 0x93; "command 0xNN" for one the encoder does not know.
std::string CommandName(std::uint8_t command);

// "00 11 22"; "-" for none.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// The two lines of one exchange ("HH:MM:SS.mmm > ..." and "HH:MM:SS.mmm < ..."),
// each ending in a newline.
std::string ExchangeLines(const Exchange& exchange, std::chrono::system_clock::time_point when);

}  // namespace toblix::sim
