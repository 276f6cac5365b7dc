// The backends behind serial_port.h, for the port layer (port.cpp) alone:
// a local serial device (serial_posix.cpp or serial_win32.cpp) or a serial
// server on the network (network_port.cpp). Each works on the port of the
// link state; the port layer closes a port that is held before an open and
// calls the rest only with a port of that backend open.
#pragma once

#include <cstdint>
#include <span>

#include "ports/network_url.h"
#include "ports/serial_port.h"

namespace toblix {

// The value of TOBLIX_COM<n> when it is set, zero-terminated into value;
// false when it is not set or does not fit.
bool PortMapping(std::int32_t port_number, std::span<char> value) noexcept;

ResultCode OpenSerialPort(std::int32_t port_number) noexcept;
void CloseSerialPort() noexcept;
void SetSerialScanTimeouts() noexcept;
void WriteSerialPort(std::span<const std::uint8_t> bytes) noexcept;
bool ReadSerialPortByte(std::uint8_t& byte) noexcept;

// A connect that has not succeeded within connect_wait_ms fails the open with 2.
ResultCode OpenNetworkPort(const NetworkTarget& target, std::uint32_t connect_wait_ms) noexcept;
void CloseNetworkPort() noexcept;
void WriteNetworkPort(std::span<const std::uint8_t> bytes) noexcept;
bool ReadNetworkPortByte(std::uint8_t& byte) noexcept;

}  // namespace toblix
