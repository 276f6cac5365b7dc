// Windows serial backend: the communications API on \\.\COM<n>.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "link/port_backend.h"

namespace toblix {
namespace {

HANDLE AsHandle(std::intptr_t native) noexcept {
  return reinterpret_cast<HANDLE>(native);
}

// A failed CreateFileA gives INVALID_HANDLE_VALUE, which is the closed value.
static_assert(sizeof(HANDLE) == sizeof(std::intptr_t));

COMMTIMEOUTS ToCommTimeouts(const ReadTimeouts& timeouts) noexcept {
  COMMTIMEOUTS comm{};
  comm.ReadIntervalTimeout = timeouts.between_bytes;
  comm.ReadTotalTimeoutMultiplier = timeouts.per_byte;
  comm.ReadTotalTimeoutConstant = timeouts.constant;
  comm.WriteTotalTimeoutMultiplier = 0;  // a write waits until it is done
  comm.WriteTotalTimeoutConstant = 0;
  return comm;
}

// 8N1 at the link's speed, DTR and RTS held off, no handshake of any kind:
// the encoder uses none, and XON/XOFF would eat frame bytes.
void ApplyLineSettings(DCB& dcb, std::int32_t baud_rate) noexcept {
  dcb.BaudRate = static_cast<DWORD>(baud_rate);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
}

}  // namespace

// Read from the process environment itself, so that a variable the host
// sets for itself counts as one it inherited. Only a URL in it changes where
// the number leads (to the network); a COM number names its device here.
bool PortMapping(std::int32_t port_number, std::span<char> value) noexcept {
  constexpr std::string_view kVariable = "TOBLIX_COM";
  std::array<char, 32> name{};
  if (port_number <= 0 || value.empty()) return false;
  std::memcpy(name.data(), kVariable.data(), kVariable.size());
  auto [end, ec] = std::to_chars(name.data() + kVariable.size(), name.data() + name.size() - 1, port_number);
  if (ec != std::errc{}) return false;
  *end = '\0';
  const DWORD length = ::GetEnvironmentVariableA(name.data(), value.data(), static_cast<DWORD>(value.size()));
  return length > 0 && length < value.size();
}

// "COM<n>" does not open ports above 9; the device namespace form opens all.
bool PortDevicePath(std::int32_t port_number, std::span<char> path) noexcept {
  constexpr std::string_view kPrefix = "\\\\.\\COM";
  if (port_number <= 0 || path.size() < kPrefix.size() + 1) return false;
  std::memcpy(path.data(), kPrefix.data(), kPrefix.size());
  char* const last = path.data() + path.size() - 1;  // room for the terminator
  auto [end, ec] = std::to_chars(path.data() + kPrefix.size(), last, port_number);
  if (ec != std::errc{}) return false;
  *end = '\0';
  return true;
}

ResultCode OpenSerialPort(std::int32_t port_number) noexcept {
  LinkState& link = CurrentLink();
  std::array<char, 32> path{};
  if (!PortDevicePath(port_number, path)) return kPortOpenFailed;

  const HANDLE handle = ::CreateFileA(path.data(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kPortOpenFailed;

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (::GetCommState(handle, &dcb) == FALSE) {
    ::CloseHandle(handle);
    return kPortOpenFailed;
  }
  ApplyLineSettings(dcb, link.baud_rate);
  if (::SetCommState(handle, &dcb) == FALSE) {
    ::CloseHandle(handle);
    return kPortSettingsFailed;
  }
  COMMTIMEOUTS timeouts = ToCommTimeouts(kNormalTimeouts);
  if (::SetCommTimeouts(handle, &timeouts) == FALSE) {
    ::CloseHandle(handle);
    return kPortSettingsFailed;
  }
  // Each open starts clean: the unread rest of a late or oversize reply is
  // never taken for the next reply.
  ::PurgeComm(handle, PURGE_RXCLEAR);
  link.port.native = reinterpret_cast<std::intptr_t>(handle);
  link.port.read_wait_ms = kNormalTimeouts.per_byte + kNormalTimeouts.constant;
  return kOk;
}

void CloseSerialPort() noexcept {
  ::CloseHandle(AsHandle(CurrentLink().port.native));
}

void SetSerialScanTimeouts() noexcept {
  LinkState& link = CurrentLink();
  if (!link.port.IsOpen()) return;
  COMMTIMEOUTS timeouts = ToCommTimeouts(kScanTimeouts);
  if (::SetCommTimeouts(AsHandle(link.port.native), &timeouts) != FALSE) {
    link.port.read_wait_ms = kScanTimeouts.per_byte + kScanTimeouts.constant;
  }
}

void WriteSerialPort(std::span<const std::uint8_t> bytes) noexcept {
  const LinkState& link = CurrentLink();
  if (!link.port.IsOpen()) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const BOOL ok = ::WriteFile(AsHandle(link.port.native), bytes.data() + done,
                                static_cast<DWORD>(bytes.size() - done), &written, nullptr);
    if (ok == FALSE || written == 0) return;  // a lost request shows up as a time-out of the reply
    done += written;
  }
}

bool ReadSerialPortByte(std::uint8_t& byte) noexcept {
  const LinkState& link = CurrentLink();
  if (!link.port.IsOpen()) return false;
  DWORD got = 0;
  // A read that ends with no byte is the time-out.
  if (::ReadFile(AsHandle(link.port.native), &byte, 1, &got, nullptr) == FALSE) return false;
  return got == 1;
}

}  // namespace toblix
