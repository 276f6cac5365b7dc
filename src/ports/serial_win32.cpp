// Windows serial backend: the communications API on \\.\COM<n>.
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "ports/port_backend.h"
#include "ports/win32_calls.h"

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
// the encoder uses none, and XON/XOFF would eat frame bytes. Every other
// line setting that acts on the data is put in a known state too, since a
// port keeps what the last program set: the counterpart of raw mode on
// POSIX (cfmakeraw, no IXON/IXOFF/IXANY, CLOCAL).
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
  dcb.fNull = FALSE;             // on, it drops every 0x00 byte a reply carries
  dcb.fDsrSensitivity = FALSE;   // on, bytes are dropped while the encoder does not raise DSR
  dcb.fTXContinueOnXoff = TRUE;  // sending never waits on the receive buffer's XOFF state
  dcb.fErrorChar = FALSE;        // a byte with a parity error stays the byte received
  dcb.fAbortOnError = FALSE;     // on, one line error fails every later read and write until cleared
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

ResultCode OpenSerialPort(SerialHandle& port, const char* path, std::int32_t baud_rate) noexcept {
  const Win32Calls& calls = ActiveWin32Calls();
  const HANDLE handle =
      calls.create_file(path, GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return kPortOpenFailed;

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (calls.get_comm_state(handle, &dcb) == FALSE) {
    calls.close_handle(handle);
    return kPortOpenFailed;
  }
  ApplyLineSettings(dcb, baud_rate);
  if (calls.set_comm_state(handle, &dcb) == FALSE) {
    calls.close_handle(handle);
    return kPortSettingsFailed;
  }
  COMMTIMEOUTS timeouts = ToCommTimeouts(kNormalTimeouts);
  if (calls.set_comm_timeouts(handle, &timeouts) == FALSE) {
    calls.close_handle(handle);
    return kPortSettingsFailed;
  }
  // Each open starts clean: the unread rest of a late or oversize reply is
  // never taken for the next reply.
  calls.purge_comm(handle, PURGE_RXCLEAR);
  port.native = reinterpret_cast<std::intptr_t>(handle);
  port.read_wait_ms = kNormalTimeouts.LongestWaitMs();
  return kOk;
}

void CloseSerialPort(const SerialHandle& port) noexcept {
  ActiveWin32Calls().close_handle(AsHandle(port.native));
}

void SetSerialTimeouts(SerialHandle& port, const ReadTimeouts& timeouts) noexcept {
  COMMTIMEOUTS comm = ToCommTimeouts(timeouts);
  if (ActiveWin32Calls().set_comm_timeouts(AsHandle(port.native), &comm) != FALSE) {
    port.read_wait_ms = timeouts.LongestWaitMs();
  }
}

void WriteSerialPort(const SerialHandle& port, std::span<const std::uint8_t> bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const BOOL ok = ActiveWin32Calls().write_file(AsHandle(port.native), bytes.data() + done,
                                                  static_cast<DWORD>(bytes.size() - done), &written);
    if (ok == FALSE || written == 0) return;  // a lost request shows up as a time-out of the reply
    done += written;
  }
}

bool ReadSerialPortByte(const SerialHandle& port, std::uint8_t& byte) noexcept {
  DWORD got = 0;
  // A read that ends with no byte is the time-out.
  if (ActiveWin32Calls().read_file(AsHandle(port.native), &byte, 1, &got) == FALSE) return false;
  return got == 1;
}

}  // namespace toblix
