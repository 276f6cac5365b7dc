// Stops and the log on POSIX systems: SIGTERM or SIGINT, taken by sigwait in
// one thread; syslog unless in the foreground.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>

#include "service.h"

namespace toblix::bridge::service {
namespace {

// CatchStops and WaitForStop share this set: sigwait needs each signal it waits for to be blocked.
sigset_t StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  return stops;
}

}  // namespace

const char* const kPortHelp = "the encoder's port: 3, COM3 or a device path";
const char* const kKeyFileHelp = "file holding the system key (mode 0600)";
const char* const kExample =
    "Example: toblix-bridge --key-file /etc/toblix/system.key --port 3 --foreground\n"
    "         toblix-bridge token";
const char* const kForegroundHelp = "log every request to standard error (else syslog)";

std::size_t ConnectionRoom(std::size_t wanted) {
  // Descriptors kept back from connections. With a soft limit of 1024 and a hard one of 4096, the
  // limit is raised to 4096 and at most 4032 connections are allowed; a limit of 64 or less still
  // gives 1.
  constexpr rlim_t kSpare = 64;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::min<std::size_t>(wanted, 1024 - kSpare);
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    // With no hard limit, it is raised only as far as wanted needs, and never lowered.
    raised.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(limit.rlim_cur, wanted + kSpare) : limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  return limit.rlim_cur > kSpare ? std::min<std::size_t>(wanted, limit.rlim_cur - kSpare) : 1;
}

void CatchStops() {
  const sigset_t stops = StopSignals();
  // New threads inherit this mask. A thread started earlier could still receive the signal, whose
  // default action ends the process.
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void WaitForStop() {
  const sigset_t stops = StopSignals();
  int signal_number = 0;
  sigwait(&stops, &signal_number);
}

// The signal stays pending for that thread until its sigwait takes it.
void Release(std::thread& waiter) {
  // Being blocked, SIGTERM does not end the process here. The waiter must not have been joined
  // yet, or its handle is no longer valid.
  pthread_kill(waiter.native_handle(), SIGTERM);
}

void Stopped() {}

LogLine OpenLog(bool foreground) {
  if (!foreground) ::openlog("toblix-bridge", LOG_PID, LOG_DAEMON);
  // foreground is captured by value, since the function returned outlives this call.
  return [foreground](const std::string& line) {
    if (foreground) {
      std::fprintf(stderr, "toblix-bridge: %s\n", line.c_str());
    } else {
      ::syslog(LOG_INFO, "%s", line.c_str());
    }
  };
}

}  // namespace toblix::bridge::service
