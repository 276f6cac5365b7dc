// Stops and the log on Windows: the console's control events, and standard
// error (a console program has no syslog; a service wrapper keeps its output).
// winsock2.h before windows.h, as the HTTP server's header includes it.
#include <winsock2.h>

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "service.h"

namespace toblix::bridge::service {
namespace {

struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;     // a stop was asked, or the waiter released
  bool finished = false;  // the bridge has stopped
};

StopState& State() {
  static StopState state;
  return state;
}

// Runs on a thread of its own. Windows ends the process as soon as the
// handler of a close, log-off or shut-down returns (or at its own time
// limit), so that one waits until the operation under way has finished.
BOOL WINAPI OnControl(DWORD event) {
  StopState& state = State();
  std::unique_lock lock(state.mutex);
  state.asked = true;
  state.changed.notify_all();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    state.changed.wait(lock, [&] { return state.finished; });
  }
  return TRUE;
}

}  // namespace

const char* const kPortHelp =
    "the encoder's port: 3 or COM3 (\\\\.\\COM3), or tcp:// or rfc2217:// HOST:PORT";
const char* const kKeyFileHelp = "file holding the system key (only this user may have access)";
const char* const kExample =
    "Example: toblix-bridge --key-file C:\\ProgramData\\Toblix\\system.key --port 3 --foreground\n"
    "         toblix-bridge token";
const char* const kForegroundHelp =
    "log every request to standard error (on Windows the log goes there in any case)";

// Winsock has no descriptor limit of the kind POSIX has.
std::size_t ConnectionRoom(std::size_t wanted) {
  return wanted;
}

void CatchStops() {
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

void WaitForStop() {
  StopState& state = State();
  std::unique_lock lock(state.mutex);
  state.changed.wait(lock, [&] { return state.asked; });
}

void Release(std::thread& /*waiter*/) {
  StopState& state = State();
  const std::lock_guard lock(state.mutex);
  state.asked = true;
  state.changed.notify_all();
}

void Stopped() {
  StopState& state = State();
  const std::lock_guard lock(state.mutex);
  state.finished = true;
  state.changed.notify_all();
}

LogLine OpenLog(bool /*foreground*/) {
  return [](const std::string& line) {
    std::fprintf(stderr, "toblix-bridge: %s\n", line.c_str());
    std::fflush(stderr);
  };
}

}  // namespace toblix::bridge::service
