// Stops and the log on POSIX systems: SIGTERM or SIGINT, taken by sigwait in
// one thread; syslog unless in the foreground.
#include <pthread.h>
#include <signal.h>
#include <syslog.h>

#include <cstdio>

#include "service.h"

namespace toblix::bridge::service {
namespace {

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

void CatchStops() {
  const sigset_t stops = StopSignals();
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
  pthread_kill(waiter.native_handle(), SIGTERM);
}

void Stopped() {}

LogLine OpenLog(bool foreground) {
  if (!foreground) ::openlog("toblix-bridge", LOG_PID, LOG_DAEMON);
  return [foreground](const std::string& line) {
    if (foreground) {
      std::fprintf(stderr, "toblix-bridge: %s\n", line.c_str());
    } else {
      ::syslog(LOG_INFO, "%s", line.c_str());
    }
  };
}

}  // namespace toblix::bridge::service
