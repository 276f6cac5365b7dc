/*
 * Decides whether a mapping is a URL and splits it into a NetworkTarget, working from left to
 * right on a shrinking view: scheme, host, then port. The helpers check characters and ranges
 * only; no name is looked up here. OpenPort asks IsNetworkUrl first, so text with an unknown
 * scheme fails the open instead of being tried as a device.
 */
#include "ports/network_url.h"

#include <algorithm>
#include <cstring>

namespace toblix {
namespace {

struct SchemeName {
  std::string_view prefix;
  NetworkScheme scheme;
};
constexpr std::array<SchemeName, 2> kSchemes{{
    {"tcp://", NetworkScheme::kRawTcp},
    {"rfc2217://", NetworkScheme::kRfc2217},
}};

// Only a is folded to lower case, so b must already be lower case, as the prefixes in kSchemes
// are.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

bool IsNameCharacter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Inside brackets: hex digits, colons, dots (an embedded IPv4 address) and a
// zone after '%' (fe80::1%eth0).
bool IsAddressCharacter(char c) noexcept {
  return IsNameCharacter(c) || c == ':' || c == '%';
}

bool ParsePort(std::string_view text, std::array<char, 6>& service) noexcept {
  // Five digits at most keep value within 99999, so it cannot overflow, and leave the sixth byte
  // of service for the terminator.
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  std::memcpy(service.data(), text.data(), text.size());
  service[text.size()] = '\0';
  return true;
}

}  // namespace

bool IsNetworkUrl(std::string_view mapping) noexcept {
  return mapping.find("://") != std::string_view::npos;
}

bool ParseNetworkUrl(std::string_view url, NetworkTarget& target) noexcept {
  // 1. The scheme, in any case.
  const auto known = std::find_if(kSchemes.begin(), kSchemes.end(), [&](const SchemeName& s) {
    return url.size() >= s.prefix.size() && EqualsIgnoringCase(url.substr(0, s.prefix.size()), s.prefix);
  });
  if (known == kSchemes.end()) return false;
  std::string_view rest = url.substr(known->prefix.size());

  // 2. The host: a bracketed IPv6 address or a name / IPv4 address.
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:4000", close is 4, so host is the 3 characters "::1" and rest becomes ":4000".
    host = rest.substr(1, close - 1);
    if (!std::all_of(host.begin(), host.end(), IsAddressCharacter)) return false;
    rest = rest.substr(close + 1);
  } else {
    // The first colon ends the host, so an IPv6 address without brackets fails: "fe80::1:80"
    // leaves ":1:80" as its port.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    host = rest.substr(0, colon);
    if (!std::all_of(host.begin(), host.end(), IsNameCharacter)) return false;
    rest = rest.substr(colon);
  }
  // An empty host passes all_of above and is caught here; >= keeps one byte for the terminator.
  if (host.empty() || host.size() >= target.host.size()) return false;

  // 3. ":PORT" and nothing after it, not even a "/": a path would name
  // something that a serial server does not have.
  if (rest.empty() || rest.front() != ':') return false;
  rest.remove_prefix(1);
  // Filled apart from target, which stays unchanged on failure; the zeroed array terminates the
  // host.
  NetworkTarget parsed{};
  if (!ParsePort(rest, parsed.service)) return false;
  parsed.scheme = known->scheme;
  std::memcpy(parsed.host.data(), host.data(), host.size());
  target = parsed;
  return true;
}

}  // namespace toblix
