// The process-wide link state: the only global of the library. The port it
// holds is handed down to the port layer for each exchange.
#pragma once

#include <cstdint>

#include "ports/serial_port.h"

namespace toblix {

struct LinkState {
  std::int32_t port_number = 0;
  std::int32_t baud_rate = kDefaultBaudRate;
  SerialHandle port;
};
LinkState& CurrentLink() noexcept;

}  // namespace toblix
