#include "link/link_state.h"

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

CallScope::CallScope() noexcept {
  CallLock().lock();
}

CallScope::~CallScope() {
  EndCall(CurrentLink().port);
  CallLock().unlock();
}

}  // namespace toblix
