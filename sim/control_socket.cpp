/*
 * Runs a listener on its own thread and passes each received line to the handler, whose reply goes
 * back on the same connection. Listen sets everything up before it starts the thread; Stop ends
 * the thread and removes the socket file. Both waits, for a client and for its data, also watch
 * the wake pipe, so Stop need not wait for a client to act. The handler runs on the serving
 * thread.
 */
#include "control_socket.h"

#include "wake_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace toblix::sim {

ControlSocket::~ControlSocket() {
  Stop();
}

std::string ControlSocket::Listen(const std::string& path, Handler handler) {
  sockaddr_un address{};
  // The path must be shorter than sun_path to leave room for the closing NUL copied below.
  if (path.empty() || path.size() >= sizeof address.sun_path) return "the socket path is empty or too long";
  struct stat info {};
  // lstat does not follow a symbolic link, so a link is refused even when it points to a socket.
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return path + " exists and is not a socket";
    ::unlink(path.c_str());
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return std::strerror(errno);
  // Made 0600 from the start: no moment in which another user could connect.
  const mode_t before = ::umask(0177);
  const int bound = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(before);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(listener_, 4) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    // The text is taken before Stop, whose own calls may change errno.
    const std::string why = std::strerror(errno);
    Stop();
    return why;
  }
  path_ = path;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { Serve(); });
  return {};
}

void ControlSocket::Stop() {
  StopServing(thread_, wake_[1], {&listener_, &wake_[0], &wake_[1]});
  if (!path_.empty()) ::unlink(path_.c_str());
  // Makes a second Stop, such as the destructor's after an explicit one, leave the path alone.
  path_.clear();
}

// One client at a time; each line it sends gets its reply.
void ControlSocket::Serve() {
  for (;;) {
    if (WaitOrWake(listener_, wake_[0]) != WakeWait::kReady) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Converse(client);
    ::close(client);
  }
}

void ControlSocket::Converse(int client) {
  std::string pending;
  std::array<char, 512> buffer{};
  for (;;) {
    if (WaitOrWake(client, wake_[0]) != WakeWait::kReady) return;
    const ssize_t n = ::read(client, buffer.data(), buffer.size());
    if (n <= 0) return;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    if (pending.size() > 65536) return;  // no command is that long
    // A read may hold several commands or part of one: "status\nlo" runs "status" and keeps "lo"
    // until its newline arrives.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string reply = handler_(pending.substr(0, end));
      pending.erase(0, end + 1);
      for (std::size_t done = 0; done < reply.size();) {
        // MSG_NOSIGNAL turns a vanished client into an error return; a SIGPIPE would by default
        // end the process. send may take only part of the reply, hence the loop.
        const ssize_t w = ::send(client, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
      }
    }
  }
}

}  // namespace toblix::sim
