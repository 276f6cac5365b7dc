// A port number mapped to a serial server on the network:
//   tcp://HOST:PORT      a raw connection, the bytes on the socket are the line's
//   rfc2217://HOST:PORT  Telnet with COM-port control
// HOST is a name, an IPv4 address or an IPv6 address in brackets ([::1]).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace toblix {

enum class NetworkScheme : std::uint8_t { kRawTcp, kRfc2217 };

struct NetworkTarget {
  NetworkScheme scheme = NetworkScheme::kRawTcp;
  std::array<char, 256> host{};   // zero-terminated, without brackets
  std::array<char, 6> service{};  // the port number, zero-terminated decimal
};

// True when the mapping is meant as a URL (it holds "://"); such a mapping
// never names a device, whether or not it parses.
bool IsNetworkUrl(std::string_view mapping) noexcept;

// The scheme, host and port of a URL above; false when it is malformed: an
// unknown scheme, an empty or oversized host, a port outside 1..65535, or
// anything after the port.
bool ParseNetworkUrl(std::string_view url, NetworkTarget& target) noexcept;

}  // namespace toblix
