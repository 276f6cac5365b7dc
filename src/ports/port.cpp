// The port layer: where a port number leads is worked out afresh at every
// open, and each call goes to the backend of the port that is open.
#include <array>

#include "ports/port_backend.h"

namespace toblix {

ResultCode OpenPort(SerialHandle& port, std::int32_t port_number, std::int32_t baud_rate) noexcept {
  ClosePort(port);
  std::array<char, 4096> mapping{};
  if (PortMapping(port_number, mapping) && IsNetworkUrl(mapping.data())) {
    // A URL never names a device: a malformed one maps the number to nothing.
    NetworkTarget target{};
    if (!ParseNetworkUrl(mapping.data(), target)) return kPortOpenFailed;
    return OpenNetworkPort(port, target, baud_rate,
                           port.scanning ? kScanTimeouts.LongestWaitMs() : kNormalTimeouts.LongestWaitMs());
  }
  return OpenSerialPort(port, port_number, baud_rate);
}

void ClosePort(SerialHandle& port) noexcept {
  if (!port.IsOpen()) return;
  if (port.kind == PortKind::kSerial) {
    CloseSerialPort(port);
  } else {
    CloseNetworkPort(port);
  }
  const bool scanning = port.scanning;
  port = SerialHandle{};
  port.scanning = scanning;
}

void SetScanConnectWait(SerialHandle& port, bool scanning) noexcept {
  port.scanning = scanning;
}

void EndCall(SerialHandle& port) noexcept {
  ClosePort(port);
}

void SetScanTimeouts(SerialHandle& port) noexcept {
  if (!port.IsOpen()) return;
  if (port.kind == PortKind::kSerial) {
    SetSerialScanTimeouts(port);
  } else {
    port.read_wait_ms = kScanTimeouts.LongestWaitMs();
  }
}

void WritePort(const SerialHandle& port, std::span<const std::uint8_t> bytes) noexcept {
  if (!port.IsOpen()) return;
  if (port.kind == PortKind::kSerial) {
    WriteSerialPort(port, bytes);
  } else {
    WriteNetworkPort(port, bytes);
  }
}

bool ReadPortByte(SerialHandle& port, std::uint8_t& byte) noexcept {
  if (!port.IsOpen()) return false;
  return port.kind == PortKind::kSerial ? ReadSerialPortByte(port, byte) : ReadNetworkPortByte(port, byte);
}

}  // namespace toblix
