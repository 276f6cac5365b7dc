// The simulator's serving threads wait on one descriptor and on the wake pipe
// that their Stop writes to; every loop waits the same way.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <thread>

namespace toblix::sim {

enum class WakeWait { kReady, kWoken, kFailed, kTimedOut };

// Waits until fd has an event or wake is readable, an interrupted poll tried
// again; the wake pipe wins when both are ready. fd's events go to revents.
// With timeout_ms at 0 or more, kTimedOut once that long passed with neither.
inline WakeWait WaitOrWake(int fd, int wake, short* revents = nullptr, int timeout_ms = -1) noexcept {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WakeWait::kFailed;
    }
    if (ready == 0) return WakeWait::kTimedOut;
    if (fds[1].revents != 0) return WakeWait::kWoken;
    if (revents != nullptr) *revents = fds[0].revents;
    return WakeWait::kReady;
  }
}

// Wakes a thread waiting in WaitOrWake through the pipe's write end, joins it,
// then closes every descriptor given that is open and marks it closed.
inline void StopServing(std::thread& thread, int wake_write, std::initializer_list<int*> fds) {
  if (thread.joinable()) {
    const char stop = 'x';
    [[maybe_unused]] auto written = ::write(wake_write, &stop, 1);
    thread.join();
  }
  for (int* fd : fds) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace toblix::sim
