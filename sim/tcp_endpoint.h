// The simulator as a serial device server: a TCP listener that relays each
// client, one at a time, to the encoder's pseudo-terminal, raw or with
// Telnet COM-port control, as the boxes on a hotel network and ser2net do.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace toblix::sim {

struct TcpOptions {
  std::string host = "127.0.0.1";
  int port = 0;         // 0: a free port the system picks
  bool telnet = false;  // Telnet with COM-port control instead of raw bytes
};

// "HOST:PORT" or "[IPv6]:PORT" into host and port (0 to 65535); false when malformed.
bool ParseListenAddress(const std::string& text, std::string& host, int& port);

class TcpEndpoint {
 public:
  // Relays to the device at device_path (the encoder's pty slave).
  TcpEndpoint(std::string device_path, TcpOptions options);
  ~TcpEndpoint();
  TcpEndpoint(const TcpEndpoint&) = delete;
  TcpEndpoint& operator=(const TcpEndpoint&) = delete;

  // Binds and listens; false with the reason in Error() when it cannot.
  bool Start();
  [[nodiscard]] const std::string& Error() const { return error_; }
  [[nodiscard]] int Port() const { return port_; }
  // What TOBLIX_COM<n> takes to reach the listener: tcp://... or rfc2217://...
  [[nodiscard]] std::string Url() const;
  // The connections accepted so far.
  [[nodiscard]] int Connections() const { return connections_.load(); }
  void Stop();

 private:
  void Serve();
  void Relay(int client);
  std::string device_path_;
  TcpOptions options_;
  std::string error_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

}  // namespace toblix::sim
