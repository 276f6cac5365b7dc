// The console on a Unix socket (toblix-sim --control PATH), so scripts and
// tests drive a running simulator: one command a line, its reply back.
// Only this user may connect: the socket is made with mode 0600.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace toblix::sim {

class ControlSocket {
 public:
  // handler: a command line to its reply.
  using Handler = std::function<std::string(const std::string& line)>;
  ControlSocket() = default;
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Listens on path; an empty text, or why it cannot. A socket left over
  // from an earlier run is replaced; any other file there is refused.
  std::string Listen(const std::string& path, Handler handler);
  void Stop();

 private:
  void Serve();
  void Converse(int client);
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::string path_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace toblix::sim
