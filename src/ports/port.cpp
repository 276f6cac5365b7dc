// The port layer: where a port number leads is worked out afresh at every
// open, and each call goes to the backend of the port that is open.
#include <array>
#include <chrono>

#include "ports/port_backend.h"

namespace toblix {
namespace {

// FNV-1a: names that differ give different lines but for a chance of 2^-64.
std::uint64_t LineOf(const char* name) noexcept {
  std::uint64_t digest = 0xCBF29CE484222325U;
  for (; *name != '\0'; ++name) {
    digest = (digest ^ static_cast<unsigned char>(*name)) * 0x100000001B3U;
  }
  return digest == 0 ? 1 : digest;
}

bool SameTarget(const NetworkTarget& a, const NetworkTarget& b) noexcept {
  return a.scheme == b.scheme && a.host == b.host && a.service == b.service;
}

// Closes what the port holds or has open, of either kind.
void ReleasePort(SerialHandle& port) noexcept {
  if (port.native == -1) return;
  if (port.kind == PortKind::kSerial) {
    CloseSerialPort(port);
  } else {
    CloseNetworkPort(port);
  }
  const bool scanning = port.scanning;
  port = SerialHandle{};
  port.scanning = scanning;
}

}  // namespace

ResultCode OpenPort(SerialHandle& port, std::int32_t port_number, std::int32_t baud_rate) noexcept {
  ClosePort(port);
  std::array<char, 4096> mapping{};
  if (PortMapping(port_number, mapping) && IsNetworkUrl(mapping.data())) {
    // A URL never names a device: a malformed one maps the number to nothing.
    NetworkTarget target{};
    if (!ParseNetworkUrl(mapping.data(), target)) {
      ReleasePort(port);
      return kPortOpenFailed;
    }
    if (port.HoldsConnection() && port.connected_port_number == port_number &&
        port.connected_baud_rate == baud_rate && SameTarget(port.connected_target, target)) {
      port.held = false;
      ResumeNetworkPort(port);
      return kOk;
    }
    ReleasePort(port);
    const ResultCode opened = OpenNetworkPort(
        port, target, baud_rate, port.scanning ? kScanTimeouts.LongestWaitMs() : kNormalTimeouts.LongestWaitMs());
    if (opened == kOk) {
      port.line = LineOf(mapping.data());
      port.connected_port_number = port_number;
      port.connected_baud_rate = baud_rate;
      port.connected_target = target;
    }
    return opened;
  }
  ReleasePort(port);
  std::array<char, 4096> path{};
  if (!PortDevicePath(port_number, path)) return kPortOpenFailed;
  const ResultCode opened = OpenSerialPort(port, path.data(), baud_rate);
  if (opened == kOk) port.line = LineOf(path.data());
  return opened;
}

void ClosePort(SerialHandle& port) noexcept {
  if (!port.IsOpen()) return;
  if (port.kind == PortKind::kSerial) {
    ReleasePort(port);
  } else {
    port.held = true;  // for the call's next exchange
  }
}

void SetScanConnectWait(SerialHandle& port, bool scanning) noexcept {
  port.scanning = scanning;
}

void EndCall(SerialHandle& port) noexcept {
  ReleasePort(port);
  port.scanning = false;
}

namespace {

void SetTimeouts(SerialHandle& port, const ReadTimeouts& timeouts) noexcept {
  if (port.kind == PortKind::kSerial) {
    SetSerialTimeouts(port, timeouts);
  } else {
    port.read_wait_ms = timeouts.LongestWaitMs();
  }
}

}  // namespace

void SetScanTimeouts(SerialHandle& port) noexcept {
  if (!port.IsOpen()) return;
  SetTimeouts(port, kScanTimeouts);
}

void SettleLine(SerialHandle& port) noexcept {
  if (!port.IsOpen()) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point bound = Clock::now() + std::chrono::milliseconds(port.read_wait_ms);
  SetTimeouts(port, kQuietTimeouts);
  std::uint8_t byte = 0;
  while (ReadPortByte(port, byte) && Clock::now() < bound) {
  }
  SetTimeouts(port, kNormalTimeouts);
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
