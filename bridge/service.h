// How the bridge stops and where it logs, per platform: service_posix.cpp
// (signals, syslog) or service_win32.cpp (console control events, standard
// error), chosen by CMake.
#pragma once

#include <cstddef>
#include <thread>

#include "bridge.h"

namespace toblix::bridge::service {

// The help's words for what differs: the forms of --port, what makes a key
// file private, an example, and where the log goes without --foreground.
extern const char* const kPortHelp;
extern const char* const kKeyFileHelp;
extern const char* const kExample;
extern const char* const kForegroundHelp;

// Before any other thread starts: stop requests (SIGTERM and SIGINT; on
// Windows Ctrl-C, Ctrl-Break, closing the console, log-off and shut-down)
// go to WaitForStop alone, and a closed peer never ends the program.
void CatchStops();

// Blocks the calling thread until a stop is asked or Release wakes it.
void WaitForStop();

// Wakes waiter (a thread inside WaitForStop, or about to be) when the server
// ended on its own.
void Release(std::thread& waiter);

// The bridge has stopped: a console close that waits for it may go on.
void Stopped();

// How many connections the server may hold, at most wanted: the process's
// descriptor limit is raised as far as it may go first, and room is left
// for the encoder, the log and the files.
std::size_t ConnectionRoom(std::size_t wanted);

// Where each log line goes: standard error in the foreground, else the system's log.
LogLine OpenLog(bool foreground);

}  // namespace toblix::bridge::service
