// The port layer: where a port number leads is worked out afresh at every
// open, and each call goes to the backend of the port that is open.
#include <array>

#include "ports/port_backend.h"

namespace toblix {

ResultCode OpenPort(std::int32_t port_number) noexcept {
  const std::uint32_t wait_in_effect = CurrentLink().port.read_wait_ms;
  ClosePort();
  std::array<char, 4096> mapping{};
  if (PortMapping(port_number, mapping) && IsNetworkUrl(mapping.data())) {
    // A URL never names a device: a malformed one maps the number to nothing.
    NetworkTarget target{};
    if (!ParseNetworkUrl(mapping.data(), target)) return kPortOpenFailed;
    return OpenNetworkPort(target, wait_in_effect != 0 ? wait_in_effect : kNormalTimeouts.LongestWaitMs());
  }
  return OpenSerialPort(port_number);
}

void ClosePort() noexcept {
  SerialHandle& port = CurrentLink().port;
  if (!port.IsOpen()) return;
  if (port.kind == PortKind::kSerial) {
    CloseSerialPort();
  } else {
    CloseNetworkPort();
  }
  const std::uint32_t wait = port.read_wait_ms;
  port = SerialHandle{};
  port.read_wait_ms = wait;
}

void SetScanTimeouts() noexcept {
  SerialHandle& port = CurrentLink().port;
  if (!port.IsOpen()) return;
  if (port.kind == PortKind::kSerial) {
    SetSerialScanTimeouts();
  } else {
    port.read_wait_ms = kScanTimeouts.LongestWaitMs();
  }
}

void WritePort(std::span<const std::uint8_t> bytes) noexcept {
  const SerialHandle& port = CurrentLink().port;
  if (!port.IsOpen()) return;
  if (port.kind == PortKind::kSerial) {
    WriteSerialPort(bytes);
  } else {
    WriteNetworkPort(bytes);
  }
}

bool ReadPortByte(std::uint8_t& byte) noexcept {
  const SerialHandle& port = CurrentLink().port;
  if (!port.IsOpen()) return false;
  return port.kind == PortKind::kSerial ? ReadSerialPortByte(byte) : ReadNetworkPortByte(byte);
}

}  // namespace toblix
