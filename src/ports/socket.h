// The few socket operations a network port needs, one backend per platform
// (socket_posix.cpp or socket_win32.cpp, chosen by the build). Sockets are
// non-blocking; every wait has a deadline on the monotonic clock.
#pragma once

#include <cstdint>
#include <span>

#include "ports/network_url.h"
#include "ports/port_result.h"

namespace toblix {

inline constexpr std::intptr_t kNoSocket = -1;

// Milliseconds on a clock that never goes back.
std::int64_t MonotonicMs() noexcept;

// Resolves the target (IPv4 and IPv6) and connects to the first address
// that accepts before the deadline, without Nagle's delay. 0 and the socket
// in native; 2 when no address connects in time.
ResultCode ConnectSocket(const NetworkTarget& target, std::int64_t deadline_ms,
                         std::intptr_t& native) noexcept;

// Sends all the bytes before the deadline; false when the connection fails.
bool SendSocket(std::intptr_t native, std::span<const std::uint8_t> bytes, std::int64_t deadline_ms) noexcept;

enum class SocketRead : std::uint8_t { kByte, kTimeout, kLost };
// Receives one byte: kTimeout when none came before the deadline (a
// deadline already past still takes a byte that is waiting), kLost when the
// peer closed or reset the connection.
SocketRead ReceiveSocketByte(std::intptr_t native, std::uint8_t& byte, std::int64_t deadline_ms) noexcept;

void CloseSocket(std::intptr_t native) noexcept;

}  // namespace toblix
