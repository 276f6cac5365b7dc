/*
 * Starts and ends a worker process on Windows and moves bytes to and from it over one duplex named
 * pipe. Child::Start creates the pipe, passes its name on the command line and keeps the handles
 * only once the connected client proves to be the new process. Channel::Open is the worker's end
 * and opens the pipe by that name. Both directions share one handle on each side, so it must be
 * closed only once.
 */
#include <windows.h>

#include <bcrypt.h>

#include <atomic>
#include <string>
#include <thread>

#include "process.h"

namespace toblix::bridge::workers {
namespace {

HANDLE AsHandle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}  // NOLINT(performance-no-int-to-ptr)
std::intptr_t AsValue(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

void CloseValue(std::intptr_t& value) {
  // Both -1 (INVALID_HANDLE_VALUE) and 0 stand for no handle. The reset below makes a second close
  // of the same field do nothing.
  if (value != -1 && value != 0) CloseHandle(AsHandle(value));
  value = -1;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::string Quoted(const std::string& arg) {
  // An empty argument still gets its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  // Backslashes are literal unless a quote follows them, so a run is held back until the next
  // character is known. One backslash before a quote comes out as 1 * 2 + 1 = 3 backslashes and
  // the quote; one before a letter stays one.
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // A run at the end stands before the closing quote, so it is doubled, or it would escape that
  // quote.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

std::string SelfPath() {
  std::string path(MAX_PATH, '\0');
  const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

bool WriteAll(std::intptr_t handle, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle), data, static_cast<DWORD>(size), &written, nullptr) || written == 0)
      return false;
    data += written;
    size -= written;
  }
  return true;
}

bool ReadExactly(std::intptr_t handle, char* data, std::size_t size) {
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle), data, static_cast<DWORD>(size), &got, nullptr) || got == 0) return false;
    data += got;
    size -= got;
  }
  return true;
}

bool Child::Start(const std::string& program, const std::vector<std::string>& args, std::string& why) {
  Stop();
  // A named pipe of a random name that only its first instance may take,
  // local clients only; the child inherits nothing (Wine does not keep an
  // inherited-handle list to the handles named), and the one client that
  // connected must be the process started here, or it is cut off.
  unsigned char random[16] = {};
  if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    why = "no random name for the worker's pipe";
    return false;
  }
  std::string name = "\\\\.\\pipe\\toblix-worker-";
  for (const unsigned char b : random) {
    static constexpr char kHex[] = "0123456789abcdef";
    name += kHex[b >> 4];
    name += kHex[b & 0x0F];
  }
  HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 1, kMaxMessageBytes, kMaxMessageBytes, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    why = "no pipe for the worker (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  std::string line = Quoted(program);
  for (const auto& arg : args) line += " " + Quoted(arg);
  // Needs no quoting: the name is a fixed prefix and 32 hex digits, without blanks or quotes.
  line += " --channel " + name;
  STARTUPINFOA info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info,
                      &process)) {
    why = "the worker " + program + " could not be started (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(pipe);
    return false;
  }
  CloseHandle(process.hThread);
  // A child that dies before it connects would leave the wait for ever: a
  // watch connects in its place then, which the process check below refuses.
  std::atomic<bool> waiting{true};
  std::thread watch([&] {
    // Up to 1000 waits of 10 ms, about ten seconds; a child that exits sooner ends the loop at
    // once.
    for (int i = 0; i < 1000 && waiting.load(); ++i) {
      if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) break;
    }
    if (!waiting.load()) return;
    HANDLE stand_in =
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (stand_in != INVALID_HANDLE_VALUE) CloseHandle(stand_in);
  });
  // A child quick enough to connect before this call makes it fail with ERROR_PIPE_CONNECTED,
  // which counts as connected.
  const BOOL connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
  waiting.store(false);
  watch.join();
  ULONG client = 0;
  if (!connected || !GetNamedPipeClientProcessId(pipe, &client) || client != process.dwProcessId) {
    why = "the worker's pipe was taken by another process";
    CloseHandle(pipe);
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return false;
  }
  // From here on Stop owns both handles; each failure above closes its own.
  process_ = AsValue(process.hProcess);
  to_child_ = AsValue(pipe);
  from_child_ = AsValue(pipe);
  return true;
}

void Child::Stop() {
  // Closed before the wait: the worker's pending Receive then fails and its loop ends, so an idle
  // worker exits by itself within the 3 seconds.
  CloseValue(to_child_);
  from_child_ = -1;  // the same pipe
  if (process_ == -1) return;
  if (WaitForSingleObject(AsHandle(process_), 3000) != WAIT_OBJECT_0) {
    TerminateProcess(AsHandle(process_), 1);
    // TerminateProcess only asks for the end, so this waits until the process is really gone.
    WaitForSingleObject(AsHandle(process_), INFINITE);
  }
  CloseValue(process_);
}

bool Channel::Open(const std::string& text) {
  // Only names with the prefix Child::Start uses are opened, so a stray argument never opens some
  // other file.
  if (text.rfind("\\\\.\\pipe\\toblix-worker-", 0) != 0) return false;
  HANDLE pipe =
      CreateFileA(text.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  in_ = AsValue(pipe);
  out_ = AsValue(pipe);
  return true;
}

}  // namespace toblix::bridge::workers
