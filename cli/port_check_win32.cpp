// The port check on Windows: COM<n> is \\.\COM<n> unless TOBLIX_COM<n> leads
// to the network, as in the library; a trial open tells what can be told.
#include <windows.h>

#include <cstdlib>

#include "port_check_platform.h"

namespace toblix::cli {
namespace platform {

const char* const kOtherPortForms =
    "a network port such as tcp://192.168.1.50:4001 or rfc2217://192.168.1.50:4001";
const char* const kExampleDevice = "tcp://192.168.1.50:4001";
const char* const kAutomaticWhy = "the Windows port name";

// A device path means nothing to the library here: only a URL gets a number.
bool MappableText(const std::string& text) {
  return IsNetwork(text);
}

bool DeviceBehind(int port) {
  char target[512];
  const std::string name = "COM" + std::to_string(port);
  return ::QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

// The library reads the process environment block, getenv the C runtime's copy: both are set.
void SetVariable(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableA(name.c_str(), value.c_str());
  ::_putenv_s(name.c_str(), value.c_str());
}

std::string ErrorText(int error) {
  char text[256] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string words(text, length);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
    words.pop_back();
  return "Windows error " + std::to_string(error) + (words.empty() ? "" : " (" + words + ")");
}

// Windows refuses a port that another program holds with "access denied", so
// a refusal counts as busy and never reaches this.
std::vector<std::string> PermissionAdvice(const DeviceState& /*device*/) {
  return {};
}

std::string BusyAdvice(const std::string& /*path*/) {
  return " (Windows lets one program at a time open a port: close the other one)";
}

// Windows keeps no trial exchange of its own: a time-out reads as silence.
std::vector<std::uint8_t> TrialExchange(const std::string& /*path*/,
                                        std::span<const std::uint8_t> /*request*/) {
  return {};
}

}  // namespace platform

DeviceState InspectDevice(const std::string& path) {
  DeviceState state;
  if (IsNetwork(path)) return NetworkDeviceState(path);
  // A trial open, closed at once; nothing is written.
  const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    // A serial port has a line state to read; a file or another device has none.
    DCB line{};
    line.DCBlength = sizeof line;
    state.terminal = ::GetCommState(handle, &line) != FALSE;
    ::CloseHandle(handle);
    state.exists = state.readable = true;
    return state;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return state;
  state.exists = state.readable = true;
  state.busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
  if (!state.busy) state.open_error = static_cast<int>(error);
  return state;
}

}  // namespace toblix::cli
