// The simulator's serving threads wait on one descriptor and on the wake pipe
// that their Stop writes to; every loop waits the same way.
#pragma once

#include <poll.h>

#include <cerrno>

namespace toblix::sim {

enum class WakeWait { kReady, kWoken, kFailed };

// Waits until fd has an event or wake is readable, an interrupted poll tried
// again; the wake pipe wins when both are ready. fd's events go to revents.
inline WakeWait WaitOrWake(int fd, int wake, short* revents = nullptr) noexcept {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return WakeWait::kFailed;
    }
    if (fds[1].revents != 0) return WakeWait::kWoken;
    if (revents != nullptr) *revents = fds[0].revents;
    return WakeWait::kReady;
  }
}

}  // namespace toblix::sim
