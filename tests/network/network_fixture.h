// Serial servers on loopback for the network tests: the simulator's own
// listeners, Debian's ser2net in front of the simulator's pty, scripted
// peers for what neither sends, and a listener whose connects never finish.
// Every port is ephemeral; every wait is bounded.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/sim_fixture.h"
#include "tcp_endpoint.h"

namespace toblix::testing {

using Bytes = std::vector<std::uint8_t>;

// A loopback port that was free a moment ago, for a server that takes a number.
int FreeLoopbackPort();

// Skips the test with the reason, except under CI, which installs everything.
#define TOBLIX_SKIP_OR_FAIL(reason)                                        \
  do {                                                                     \
    if (std::getenv("CI") != nullptr) FAIL() << (reason) << " (under CI)"; \
    GTEST_SKIP() << (reason);                                              \
  } while (false)

// How a test reaches the simulated encoder.
enum class Route { kSimRaw, kSimTelnet, kSer2netRaw, kSer2netTelnet };
const char* RouteName(Route route);

// ser2net 4.x relaying a loopback port to a device, raw or RFC 2217.
class Ser2net {
 public:
  static bool Installed();
  Ser2net(const std::string& device, bool rfc2217);
  ~Ser2net();
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;
  // Starts it and waits until it listens; false with the reason.
  bool Start(std::string& why);
  [[nodiscard]] std::string Url() const;

 private:
  std::string device_;
  bool rfc2217_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string directory_;
};

// The simulated encoder on its pty, reached over one route. The listener and
// ser2net open the pty by the encoder's link, which goes before the pty
// closes: a pty number reused by another test's simulator is never reached.
class NetworkEncoder {
 public:
  explicit NetworkEncoder(Route route, sim::PtyOptions options = {});
  // Starts the listener or ser2net; false with the reason.
  bool Start(std::string& why);
  sim::ProtocolServer& Server() { return encoder_.server; }
  [[nodiscard]] std::string Url() const;
  // The connections the simulator's listener has taken; -1 behind ser2net.
  [[nodiscard]] int Connections() const { return listener_ ? listener_->Connections() : -1; }

 private:
  Route route_;
  SimulatedEncoder encoder_;
  std::unique_ptr<sim::TcpEndpoint> listener_;
  std::unique_ptr<Ser2net> ser2net_;
};

// A peer on 127.0.0.1 that runs a script on each client it accepts, one at
// a time, in a thread of its own, until it is destroyed.
class ScriptedPeer {
 public:
  using Script = std::function<void(int client)>;
  explicit ScriptedPeer(Script script);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  [[nodiscard]] std::string Url(const char* scheme) const;

 private:
  Script script_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// A listener on 127.0.0.1 that never accepts, its queue filled: a connect
// to it neither succeeds nor fails, as to a host that drops every packet.
class BlackHole {
 public:
  BlackHole();
  ~BlackHole();
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  [[nodiscard]] std::string Url() const;
  [[nodiscard]] bool Holding() const { return holding_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool holding_ = false;
  std::vector<int> fillers_;
};

// A listener that the system accepts connections for and that never reads
// or answers: a device server whose line is dead.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  [[nodiscard]] std::string Url() const;

 private:
  int listener_ = -1;
  int port_ = 0;
};

// Reads from fd until the bytes end with tail or the wait (ms) runs out.
Bytes ReadUntil(int fd, const Bytes& tail, int wait_ms);
bool WriteAll(int fd, const Bytes& bytes);
bool Contains(const Bytes& haystack, const Bytes& needle);

}  // namespace toblix::testing
