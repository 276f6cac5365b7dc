#include "link/link_state.h"

#include <algorithm>
#include <mutex>

namespace toblix {
namespace {

// Made on first use: the lock is ready before any export runs, whatever
// the order the host's own static objects are built in.
std::mutex& CallLock() noexcept {
  static std::mutex lock;
  return lock;
}

}  // namespace

LinkState& CurrentLink() noexcept {
  static LinkState state;
  return state;
}

bool LinkState::Unsettled(std::uint64_t line) const noexcept {
  return line != 0 && std::find(unsettled.begin(), unsettled.end(), line) != unsettled.end();
}

void LinkState::NoteExchange(std::uint64_t line, bool replied) noexcept {
  if (line == 0) return;
  const auto end = std::remove(unsettled.begin(), unsettled.end(), line);
  std::fill(end, unsettled.end(), 0);
  if (replied) return;
  // Most recent first; the oldest falls off a full list.
  std::copy_backward(unsettled.begin(), unsettled.end() - 1, unsettled.end());
  unsettled.front() = line;
}

ResultCode OpenLinkPort(LinkState& link) noexcept {
  const ResultCode opened = OpenPort(link.port, link.port_number, link.baud_rate);
  if (opened == kOk && link.Unsettled(link.port.line)) SettleLine(link.port);
  return opened;
}

CallScope::CallScope() noexcept {
  CallLock().lock();
}

CallScope::~CallScope() {
  EndCall(CurrentLink().port);
  CallLock().unlock();
}

}  // namespace toblix
