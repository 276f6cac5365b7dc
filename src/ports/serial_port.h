// The narrow port interface: everything above it is portable and never knows
// what is behind a port. Behind it (port.cpp) a port number leads to a local
// serial device (serial_posix.cpp or serial_win32.cpp, chosen by the build)
// or, when TOBLIX_COM<n> holds tcp://HOST:PORT or rfc2217://HOST:PORT, to a
// serial server on the network (network_port.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ports/network_url.h"
#include "ports/port_result.h"
#include "ports/telnet.h"

namespace toblix {

// The platform's three-field read time-outs, in milliseconds. Reads are one
// byte at a time, so the longest wait for one read is per_byte + constant.
struct ReadTimeouts {
  std::uint32_t between_bytes;
  std::uint32_t per_byte;
  std::uint32_t constant;
  [[nodiscard]] constexpr std::uint32_t LongestWaitMs() const noexcept { return per_byte + constant; }
};
inline constexpr ReadTimeouts kNormalTimeouts{2000, 2000, 2000};  // 4 s a byte
inline constexpr ReadTimeouts kScanTimeouts{10, 100, 100};        // 0.2 s a byte while probing
inline constexpr ReadTimeouts kQuietTimeouts{10, 250, 250};       // 0.5 s without a byte: the line is quiet

inline constexpr std::int32_t kDefaultBaudRate = 57600;

enum class PortKind : std::uint8_t { kSerial, kRawTcp, kTelnet };

// The open port while an exchange holds it.
struct SerialHandle {
  std::intptr_t native = -1;  // file descriptor, HANDLE or socket; -1 when closed
  // The longest wait for one byte: the read time-outs in effect.
  std::uint32_t read_wait_ms = 0;
  // While LinkEncoder's scan moves from port to port, a network port's
  // connect waits the scan's short time instead of the read time-out. Kept
  // when the port closes; the scan sets it and clears it.
  bool scanning = false;
  PortKind kind = PortKind::kSerial;
  TelnetOptions telnet;  // Telnet options agreed on the connection
  TelnetParse telnet_parse;  // where the server's stream stands between reads
  // Which line is open: a digest of the device path or URL the port number
  // led to, never 0 while open. Two numbers mapped to one device share it.
  std::uint64_t line = 0;
  // A network connection stays up from the first exchange of an export call
  // to the last: closed by an exchange, it is only held (not open), and the
  // next exchange's open takes it up again when it leads to the same server
  // at the same rate. EndCall releases it.
  bool held = false;
  std::int32_t connected_port_number = 0;
  std::int32_t connected_baud_rate = 0;
  NetworkTarget connected_target;
  [[nodiscard]] bool IsOpen() const noexcept { return native != -1 && !held; }
  [[nodiscard]] bool HoldsConnection() const noexcept { return native != -1 && held; }
};

// Opens port n into port for exclusive use at the baud rate, 8N1, DTR and
// RTS off, the normal read time-outs, pending input discarded. A network
// connection held from an earlier exchange of the same call to the same
// server is taken up again instead: what waits on it is discarded, the line
// settings and the purge of its connect stand.
// 0; 2 when it cannot be opened or its settings read (for a network port:
// a malformed URL, a name that does not resolve, a connect that does not
// succeed within the read time-out in effect); 252 when settings or
// time-outs are refused. A port already held is closed first.
ResultCode OpenPort(SerialHandle& port, std::int32_t port_number, std::int32_t baud_rate) noexcept;

// Ends the exchange on the open port, if any: a serial port is released, a
// network connection held for the rest of the call.
void ClosePort(SerialHandle& port) noexcept;

// Applies the scan time-outs to the open port; the outcome is ignored.
void SetScanTimeouts(SerialHandle& port) noexcept;

// From now on (scanning) or no longer, a connect waits the scan's short
// time, whether or not a port opened before.
void SetScanConnectWait(SerialHandle& port, bool scanning) noexcept;

// Right after OpenPort: reads and discards until no byte has come for the
// quiet time-outs' wait (0.5 s), or for as long as the read time-out in
// effect when the line never goes quiet; then the normal time-outs again.
// What an earlier exchange's late reply brings is never read as the next.
void SettleLine(SerialHandle& port) noexcept;

// Writes the bytes to the open port; whether it succeeded is not reported.
void WritePort(const SerialHandle& port, std::span<const std::uint8_t> bytes) noexcept;

// Reads one byte, waiting at most the read time-out; false when none came
// or the device is gone (a network connection closed or reset).
bool ReadPortByte(SerialHandle& port, std::uint8_t& byte) noexcept;

// One export call has ended: a port still open or held is released, and
// the scan's short connect wait is off, so that between calls no port is
// held.
void EndCall(SerialHandle& port) noexcept;

// POSIX only: the device path that port n maps to (TOBLIX_COM<n>, else the
// numbering Wine gives serial devices), written zero-terminated into path;
// false when n maps to no device or the path does not fit.
bool PortDevicePath(std::int32_t port_number, std::span<char> path) noexcept;

}  // namespace toblix
