// The process-wide link state and the lock that guards it: the only globals
// of the library. The port it holds is handed down to the port layer for
// each exchange.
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

// Every export runs inside one of these: it holds the process-wide lock for
// the export's whole run, so calls from several threads are serialized and
// never share a port; on leaving it tells the port layer that the call ended.
class CallScope {
 public:
  CallScope() noexcept;
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

}  // namespace toblix
