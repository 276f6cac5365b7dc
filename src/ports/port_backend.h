// The backends behind serial_port.h, for the port layer (port.cpp) alone:
// a local serial device (serial_posix.cpp or serial_win32.cpp) or a serial
// server on the network (network_port.cpp). Each works on the port it is
// given; the port layer closes a port that is held before an open and calls
// the rest only with a port of that backend open.
#pragma once

#include <cstdint>
#include <span>

#include "ports/network_url.h"
#include "ports/serial_port.h"

namespace toblix {

// The value of TOBLIX_COM<n> when it is set, zero-terminated into value;
// false when it is not set or does not fit.
bool PortMapping(std::int32_t port_number, std::span<char> value) noexcept;

// Opens the serial device at path (PortDevicePath's).
ResultCode OpenSerialPort(SerialHandle& port, const char* path, std::int32_t baud_rate) noexcept;
void CloseSerialPort(const SerialHandle& port) noexcept;
void SetSerialTimeouts(SerialHandle& port, const ReadTimeouts& timeouts) noexcept;
void WriteSerialPort(const SerialHandle& port, std::span<const std::uint8_t> bytes) noexcept;
bool ReadSerialPortByte(const SerialHandle& port, std::uint8_t& byte) noexcept;

// A connect that has not succeeded within connect_wait_ms fails the open with 2.
ResultCode OpenNetworkPort(SerialHandle& port, const NetworkTarget& target, std::int32_t baud_rate,
                           std::uint32_t connect_wait_ms) noexcept;
// Takes up a connection held since an earlier exchange of the call: the
// normal read time-outs, what waits on it discarded.
void ResumeNetworkPort(SerialHandle& port) noexcept;
void CloseNetworkPort(const SerialHandle& port) noexcept;
void WriteNetworkPort(const SerialHandle& port, std::span<const std::uint8_t> bytes) noexcept;
bool ReadNetworkPortByte(SerialHandle& port, std::uint8_t& byte) noexcept;

}  // namespace toblix
