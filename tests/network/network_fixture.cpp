#include "network_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace toblix::testing {
namespace {

// A TCP socket bound to 127.0.0.1 on an ephemeral port, and that port.
int BoundLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back. The socket is
  // bound but does not listen yet; that is up to the caller.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "no loopback socket: " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    port = 0;
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string Loopback(const char* scheme, int port) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

std::string Ser2netPath() {
  for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// Whether something listens on 127.0.0.1:port, from the kernel's table.
bool Listening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

}  // namespace

// The number is not reserved once the socket is closed, so it should be bound soon. The result is
// 0 when no socket could be had.
int FreeLoopbackPort() {
  int port = 0;
  const int fd = BoundLoopback(port);
  if (fd >= 0) ::close(fd);
  return port;
}

const char* RouteName(Route route) {
  switch (route) {
    case Route::kSimRaw: return "SimulatorRaw";
    case Route::kSimTelnet: return "SimulatorRfc2217";
    case Route::kSer2netRaw: return "Ser2netRaw";
    case Route::kSer2netTelnet: return "Ser2netRfc2217";
  }
  return "?";
}

bool Ser2net::Installed() {
  return !Ser2netPath().empty();
}

Ser2net::Ser2net(const std::string& device, bool rfc2217) : device_(device), rfc2217_(rfc2217) {}

Ser2net::~Ser2net() {
  // A pid_ of -1 must not reach kill, which would then signal every process it is allowed to.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // ser2net ends within a moment of SIGTERM; one that does not is killed.
    for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(20000);
    // If the loop above has already reaped the child, waitpid gives -1 here and not 0, so SIGKILL
    // goes only to a process still running after about a second.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (!directory_.empty()) std::filesystem::remove_all(directory_);
}

bool Ser2net::Start(std::string& why) {
  // This is an array because mkdtemp writes the real name over the X's in place.
  char directory[] = "/tmp/toblix-ser2net-XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    why = "mkdtemp failed";
    return false;
  }
  directory_ = directory;
  port_ = FreeLoopbackPort();
  const std::string config = directory_ + "/ser2net.yaml";
  const std::string log = directory_ + "/ser2net.log";
  {
    // The inner block closes the stream, so the configuration is written out before ser2net reads
    // it.
    std::ofstream out(config);
    out << "connection: &con\n"
        << "  accepter: " << (rfc2217_ ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1," << port_ << "\n"
        << "  connector: serialdev," << device_ << ",57600n81,local\n"
        << "  options:\n"
        // Each exchange connects anew; the connection before it may still be closing.
        << "    kickolduser: true\n"
        // Replies go out as they come instead of gathered for a few byte times.
        << "    chardelay: false\n";
  }
  const std::string program = Ser2netPath();
  const std::string pidfile = directory_ + "/ser2net.pid";
  // With -n ser2net stays in the foreground, so pid_ is the server itself and can be waited for
  // and stopped.
  std::vector<std::string> args{program, "-n", "-c", config, "-P", pidfile};
  std::vector<char*> argv;
  // argv points into args, so args must not change until posix_spawn has returned.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard error joins standard output in the log, so this has to come after the open.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    why = "cannot start " + program;
    return false;
  }
  for (int i = 0; i < 250; ++i) {  // five seconds at most
    if (Listening(port_)) return true;
    int status = 0;
    // ser2net has ended on its own and is reaped here. pid_ is cleared so that the destructor does
    // not signal a number the system may have reused. After a timeout pid_ stays set, and the
    // destructor stops the process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    ::usleep(20000);
  }
  std::ifstream in(log);
  why = "ser2net does not listen on port " + std::to_string(port_) + ": " +
        std::string(std::istreambuf_iterator<char>(in), {});
  return false;
}

std::string Ser2net::Url() const {
  return Loopback(rfc2217_ ? "rfc2217" : "tcp", port_);
}

NetworkEncoder::NetworkEncoder(Route route, sim::PtyOptions options) : route_(route), encoder_(options) {}

bool NetworkEncoder::Start(std::string& why) {
  const bool telnet = route_ == Route::kSimTelnet || route_ == Route::kSer2netTelnet;
  if (route_ == Route::kSimRaw || route_ == Route::kSimTelnet) {
    listener_ = std::make_unique<sim::TcpEndpoint>(encoder_.Path(), sim::TcpOptions{"127.0.0.1", 0, telnet});
    if (!listener_->Start()) {
      why = listener_->Error();
      return false;
    }
    return true;
  }
  if (!Ser2net::Installed()) {
    why = "ser2net is not installed (Debian: ser2net)";
    return false;
  }
  ser2net_ = std::make_unique<Ser2net>(encoder_.Path(), telnet);
  return ser2net_->Start(why);
}

std::string NetworkEncoder::Url() const {
  // Empty until Start has set up one of the two.
  return listener_ ? listener_->Url() : ser2net_ ? ser2net_->Url() : "";
}

ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script)) {
  listener_ = BoundLoopback(port_);
  if (listener_ < 0 || ::listen(listener_, 4) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no scripted peer: " << std::strerror(errno);
    return;
  }
  thread_ = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
      if (fds[1].revents != 0) return;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // The destructor's join waits for a running script, so the script has to return by itself.
      // It must leave client open, as the descriptor is closed here.
      script_(client);
      ::close(client);
    }
  });
}

ScriptedPeer::~ScriptedPeer() {
  if (thread_.joinable()) {
    const char stop = 'x';
    [[maybe_unused]] auto written = ::write(wake_[1], &stop, 1);
    // The thread polls the descriptors closed below, so it must have ended first.
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string ScriptedPeer::Url(const char* scheme) const {
  return Loopback(scheme, port_);
}

BlackHole::BlackHole() {
  listener_ = BoundLoopback(port_);
  // Linux admits a connection even with a backlog of 0, so the loop below finds by trying how many
  // fill the queue.
  if (listener_ < 0 || ::listen(listener_, 0) != 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  // Connects that complete fill the queue; the first that does not shows it is full.
  for (int i = 0; i < 8 && !holding_; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(fd);
    pollfd done{fd, POLLOUT, 0};
    // A finished connect makes poll return 1 at once; 0 after 200 ms means that the connect is
    // still pending. If all eight finish, holding_ stays false.
    holding_ = ::poll(&done, 1, 200) == 0;
  }
}

BlackHole::~BlackHole() {
  for (int fd : fillers_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

std::string BlackHole::Url() const {
  return Loopback("tcp", port_);
}

SilentServer::SilentServer() {
  listener_ = BoundLoopback(port_);
  // Nothing accepts, yet the kernel completes the handshake for queued clients: they connect and
  // can send, but get no answer.
  if (listener_ >= 0) ::listen(listener_, 16);
}

SilentServer::~SilentServer() {
  if (listener_ >= 0) ::close(listener_);
}

std::string SilentServer::Url() const {
  return Loopback("tcp", port_);
}

Bytes ReadUntil(int fd, const Bytes& tail, int wait_ms) {
  Bytes got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // The size test keeps std::equal, which compares from the back, within got. Reading byte by byte
  // leaves whatever follows the tail unread. After a timeout, an error or the end of the stream
  // the result lacks the tail, so callers have to check it.
  while (got.size() < tail.size() || !std::equal(tail.rbegin(), tail.rend(), got.rbegin())) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline covers the whole read, and a negative rest would make poll wait without end.
    if (left.count() <= 0) break;
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(left.count())) <= 0) break;
    std::uint8_t byte = 0;
    if (::read(fd, &byte, 1) != 1) break;
    got.push_back(byte);
  }
  return got;
}

bool WriteAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only a part, so the loop goes on from done. MSG_NOSIGNAL turns a closed peer
    // into a false result instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  // An empty needle is found in a haystack that holds bytes, but not in an empty one, where begin
  // and end are the same.
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace toblix::testing
