// The process-wide link state and the lock that guards it: the only globals
// of the library. The port it holds is handed down to the port layer for
// each exchange.
#pragma once

#include <array>
#include <cstdint>

#include "ports/serial_port.h"

namespace toblix {

struct LinkState {
  static constexpr std::size_t kUnsettledKept = 8;

  std::int32_t port_number = 0;
  std::int32_t baud_rate = kDefaultBaudRate;
  SerialHandle port;
  // Lines (SerialHandle::line) whose last exchange ended without its reply
  // (a time-out or a damaged frame), most recent first; 0 is none. The reply
  // may still be on its way, so the next exchange there first lets the line
  // go quiet.
  std::array<std::uint64_t, kUnsettledKept> unsettled{};

  [[nodiscard]] bool Unsettled(std::uint64_t line) const noexcept;
  // An exchange on the line ended, with its reply or without.
  void NoteExchange(std::uint64_t line, bool replied) noexcept;
};
LinkState& CurrentLink() noexcept;

// Opens the port of the link state; on a line whose last exchange ended
// without its reply the line is let go quiet first (SettleLine).
ResultCode OpenLinkPort(LinkState& link) noexcept;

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
