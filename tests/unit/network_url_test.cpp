#include <gtest/gtest.h>

#include <string>

#include "ports/network_url.h"

namespace toblix {
namespace {

struct UrlCase {
  const char* url;
  bool parses;
  NetworkScheme scheme = NetworkScheme::kRawTcp;
  const char* host = "";
  const char* service = "";
};

TEST(NetworkUrl, SchemeHostAndPort) {
  const UrlCase cases[] = {
      {"tcp://127.0.0.1:4001", true, NetworkScheme::kRawTcp, "127.0.0.1", "4001"},
      {"rfc2217://encoder.hotel.lan:2217", true, NetworkScheme::kRfc2217, "encoder.hotel.lan", "2217"},
      {"TCP://Front-Desk_1:1", true, NetworkScheme::kRawTcp, "Front-Desk_1", "1"},
      {"tcp://AZaz09-._:1", true, NetworkScheme::kRawTcp, "AZaz09-._", "1"},  // each end of each range
      {"tcp://a`b:1", false},  // the characters just outside them
      {"tcp://a{b:1", false},
      {"tcp://A@B:1", false},
      {"tcp://A[B:1", false},
      {"tcp://a/b:1", false},
      {"rfc2217://[::1]:65535", true, NetworkScheme::kRfc2217, "::1", "65535"},
      {"tcp://[fe80::1%eth0]:7000", true, NetworkScheme::kRawTcp, "fe80::1%eth0", "7000"},
      {"tcp://[fe80::1%eth0]:7000/", false},  // not even a slash after the port
      {"tcp://127.0.0.1:4001/", false},
      {"tcp://127.0.0.1", false},         // no port
      {"tcp://127.0.0.1:", false},        // empty port
      {"tcp://127.0.0.1:0", false},       // port 0
      {"tcp://127.0.0.1:65536", false},   // beyond 16 bits
      {"tcp://127.0.0.1:123456", false},  // too many digits
      {"tcp://127.0.0.1:004001", false},  // ... even for a number in range
      {"tcp://127.0.0.1:40x1", false},    // not a number
      {"tcp://127.0.0.1:+401", false},    // a sign
      {"tcp://:4001", false},             // no host
      {"tcp://::1:4001", false},          // IPv6 without brackets
      {"tcp://[::1:4001", false},         // unclosed bracket
      {"tcp://[]:4001", false},           // empty brackets
      {"tcp://host name:4001", false},    // a space
      {"tcp://user@host:4001", false},    // credentials are not taken
      {"tcp://host:4001/path", false},    // anything after the port
      {"tcp://host:4001?x=1", false},
      {"udp://host:4001", false},  // unknown scheme
      {"socket://host:4001", false},
      {"tcp:/host:4001", false},
      {"", false},
  };
  for (const UrlCase& c : cases) {
    NetworkTarget target{};
    target.host[0] = 'x';  // a refusal leaves the target as it was
    ASSERT_EQ(ParseNetworkUrl(c.url, target), c.parses) << c.url;
    if (!c.parses) {
      EXPECT_EQ(target.host[0], 'x') << c.url;
      continue;
    }
    EXPECT_EQ(target.scheme, c.scheme) << c.url;
    EXPECT_STREQ(target.host.data(), c.host) << c.url;
    EXPECT_STREQ(target.service.data(), c.service) << c.url;
  }
}

TEST(NetworkUrl, TheLongestHostThatFits) {
  NetworkTarget target{};
  const std::string longest(target.host.size() - 1, 'a');
  EXPECT_TRUE(ParseNetworkUrl("tcp://" + longest + ":1", target));
  EXPECT_EQ(std::string(target.host.data()), longest);
  EXPECT_FALSE(ParseNetworkUrl("tcp://" + longest + "a:1", target));
}

TEST(NetworkUrl, WhatCountsAsAUrl) {
  EXPECT_TRUE(IsNetworkUrl("tcp://host:1"));
  EXPECT_TRUE(IsNetworkUrl("anything://"));  // meant as a URL: never a device path
  EXPECT_FALSE(IsNetworkUrl("/dev/ttyUSB0"));
  EXPECT_FALSE(IsNetworkUrl("host:4001"));
  EXPECT_FALSE(IsNetworkUrl(""));
}

}  // namespace
}  // namespace toblix
