// The simulator's TCP listeners: each client in turn is relayed to the pty.
#include "tcp_endpoint.h"

#include "wake_wait.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace toblix::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr std::uint8_t kNop = 241;
constexpr std::uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;
constexpr std::uint8_t kPurgeData = 12;

// Returns true once all size bytes are written, so a short write just moves done forward and the
// loop sends the rest. A size of 0 succeeds without touching fd, which Relay relies on when Telnet
// input yields no line bytes or no answers.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // Relay opens the device with O_NONBLOCK, so a full line gives EAGAIN rather than blocking.
    // Poll waits up to a second for room, and the write is tried again whatever poll returned.
    if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Doubles each 255 so that the receiver takes it as data and not as the start of a command: 1 255
// 2 goes out as 1 255 255 2.
void AppendEscaped(Bytes& out, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIac) out.push_back(kIac);
  }
}

// The server side of Telnet with COM-port control: the client's data with
// its IACs undoubled for the line, every COM-port command answered (the
// purge carried out on the line), options it does not know refused. It
// offers to echo; a client that accepted would get its requests back.
class TelnetServer {
 public:
  explicit TelnetServer(int device) : device_(device) {}

  // Relay sends this before it reads any client byte. Negotiate depends on that order: a later
  // answer about one of these options is taken as an acknowledgement and gets no reply.
  static Bytes Greeting() {
    return {kIac, kDo,   kComPort,         kIac, kWill, kBinary, kIac, kDo, kBinary,
            kIac, kWill, kSuppressGoAhead, kIac, kWill, kEcho,   kIac, kNop};
  }

  // Client bytes in: line bytes for the device and answers for the client.
  void Feed(const std::uint8_t* data, std::size_t size, Bytes& line, Bytes& answers) {
    for (std::size_t i = 0; i < size; ++i) Step(data[i], line, answers);
  }
  [[nodiscard]] bool Echoing() const { return echo_; }

 private:
  // The state outlives a call to Feed, so a sequence cut between two reads resumes where it
  // stopped: a 255 ending one buffer leaves kCommand, and the next buffer's first byte is read as
  // the command.
  enum class State { kData, kCommand, kOption, kSub, kSubIac };
  void Step(std::uint8_t byte, Bytes& line, Bytes& answers) {
    switch (state_) {
      case State::kData:
        if (byte == kIac) {
          state_ = State::kCommand;
        } else {
          line.push_back(byte);
        }
        return;
      case State::kCommand:
        // Set first, so a command without an operand, such as kNop, is dropped and the next byte
        // is data again. The branches below override it where more bytes must follow.
        state_ = State::kData;
        if (byte == kIac) {
          line.push_back(byte);
        } else if (byte >= kWill && byte <= kDont) {
          verb_ = byte;
          state_ = State::kOption;
        } else if (byte == kSb) {
          sub_.clear();
          state_ = State::kSub;
        }
        return;
      case State::kOption:
        state_ = State::kData;
        Negotiate(verb_, byte, answers);
        return;
      case State::kSub:
        if (byte == kIac) {
          state_ = State::kSubIac;
        } else {
          sub_.push_back(byte);
        }
        return;
      case State::kSubIac:
        if (byte == kIac) {
          sub_.push_back(byte);
          state_ = State::kSub;
        } else {
          state_ = State::kData;
          // Only 255 240 completes a subnegotiation. Any other byte after the 255 abandons it
          // unanswered, and the next kSb clears what sub_ had gathered.
          if (byte == kSe) ComPortCommand(answers);
        }
        return;
    }
  }

  void Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& answers) {
    const bool known = option == kBinary || option == kSuppressGoAhead || option == kComPort;
    // The greeting already offered echo, so the client's DO or DONT settles it and needs no
    // answer. A client offering to echo itself (WILL) falls through and is refused with DONT.
    if (option == kEcho && (verb == kDo || verb == kDont)) {
      echo_ = verb == kDo;
      return;
    }
    if (known) return;  // offered or asked for at connect: an acknowledgement
    // Only requests and offers are refused. WONT and DONT for an unknown option already mean it is
    // off, and answering them could start an endless exchange.
    if (verb == kDo) answers.insert(answers.end(), {kIac, kWont, option});
    if (verb == kWill) answers.insert(answers.end(), {kIac, kDont, option});
  }

  void ComPortCommand(Bytes& answers) {
    // sub_ holds the option, the command and then the value, with doubled 255s already reduced to
    // one. Both leading bytes must be there before sub_[1] and the value from index 2 on are used.
    if (sub_.size() < 2 || sub_[0] != kComPort) return;
    const std::uint8_t command = sub_[1];
    if (command == kPurgeData && sub_.size() == 3) {
      const int which = sub_[2] == 1 ? TCIFLUSH : sub_[2] == 2 ? TCOFLUSH : TCIOFLUSH;
      ::tcflush(device_, which);
    }
    // Every setting is taken as asked: the answer repeats the value.
    answers.insert(answers.end(), {kIac, kSb, kComPort, static_cast<std::uint8_t>(command + 100)});
    AppendEscaped(answers, sub_.data() + 2, sub_.size() - 2);
    answers.insert(answers.end(), {kIac, kSe});
  }

  int device_;
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  Bytes sub_;
  bool echo_ = false;
};

}  // namespace

// Splits "host:port", or "[::1]:4000" into "::1" and 4000. A host with colons must be bracketed,
// since otherwise the port could not be told from the address. host and port may already be
// changed when this returns false.
bool ParseListenAddress(const std::string& text, std::string& host, int& port) {
  std::size_t colon = 0;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return false;
    host = text.substr(0, colon);
  }
  const std::string digits = text.substr(colon + 1);
  // At most five digits are let through, so atoi cannot overflow: 99999 converts and is then
  // refused by the range check. Port 0 is accepted, and Start reads back the port the system
  // picked.
  if (host.empty() || digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  port = std::atoi(digits.c_str());
  return port <= 65535;
}

TcpEndpoint::TcpEndpoint(std::string device_path, TcpOptions options)
    : device_path_(std::move(device_path)), options_(std::move(options)) {}

TcpEndpoint::~TcpEndpoint() {
  Stop();
}

bool TcpEndpoint::Start() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(options_.port);
  if (const int failed = ::getaddrinfo(options_.host.c_str(), service.c_str(), &hints, &found); failed != 0) {
    error_ = options_.host + ": " + ::gai_strerror(failed);
    return false;
  }
  // Tries each resolved address until one both binds and listens. Every bind or listen failure
  // overwrites error_, so the last one is what remains if none succeeds.
  for (const addrinfo* a = found; a != nullptr && listener_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
      listener_ = fd;
    } else {
      error_ = std::string("bind ") + options_.host + ":" + service + ": " + std::strerror(errno);
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (listener_ < 0) return false;
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size);
  // sin6_port and sin_port are in network byte order. Asking the socket instead of copying
  // options_.port gives the real number when port 0 was requested.
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  // The pipe must exist before the thread starts, because Serve waits on wake_[0] from its first
  // step.
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  error_.clear();
  thread_ = std::thread([this] { Serve(); });
  return true;
}

std::string TcpEndpoint::Url() const {
  const bool v6 = options_.host.find(':') != std::string::npos;
  return std::string(options_.telnet ? "rfc2217://" : "tcp://") + (v6 ? "[" : "") + options_.host +
         (v6 ? "]" : "") + ":" + std::to_string(port_);
}

void TcpEndpoint::Stop() {
  // Serve and Relay both poll the read end of the wake pipe, so a stop is noticed while waiting
  // for a client as well as in the middle of a connection.
  StopServing(thread_, wake_[1], {&listener_, &wake_[0], &wake_[1]});
}

void TcpEndpoint::Serve() {
  for (;;) {
    if (WaitOrWake(listener_, wake_[0]) != WakeWait::kReady) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Blocks until this connection ends, so clients are served strictly one at a time and later
    // ones wait in the listen queue.
    Relay(client);
    ::close(client);
    // Relay polls the wake pipe but does not read it, so a stop that ended the relay is still
    // visible here. The zero timeout makes this a check without a wait.
    pollfd wake{wake_[0], POLLIN, 0};
    if (::poll(&wake, 1, 0) > 0) return;
  }
}

void TcpEndpoint::Relay(int client) {
  // A line that is gone (the encoder hung up) takes each connection and closes it.
  const int device = ::open(device_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device < 0) return;
  // What the line sent while no client was connected is not kept.
  ::tcflush(device, TCIFLUSH);
  TelnetServer telnet(device);
  if (options_.telnet) {
    const Bytes greeting = TelnetServer::Greeting();
    WriteAll(client, greeting.data(), greeting.size());
  }
  std::array<std::uint8_t, 512> buffer{};
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {device, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before either data direction, so a stop wins over pending traffic.
    if (fds[2].revents != 0) break;
    // Any event counts, not just POLLIN: a hang-up or error also leads to the read, whose result
    // then ends the loop.
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(client, buffer.data(), buffer.size());
      if (n <= 0) break;  // the client closed
      const auto size = static_cast<std::size_t>(n);
      if (!options_.telnet) {
        if (!WriteAll(device, buffer.data(), size)) break;
      } else {
        Bytes line;
        Bytes answers;
        telnet.Feed(buffer.data(), size, line, answers);
        if (!WriteAll(device, line.data(), line.size())) break;
        // Echo repeats the decoded line bytes, not the raw input, so Telnet commands are not
        // echoed. It follows the answers from the same read and is escaped like other data to the
        // client.
        if (telnet.Echoing()) AppendEscaped(answers, line.data(), line.size());
        if (!WriteAll(client, answers.data(), answers.size())) break;
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(device, buffer.data(), buffer.size());
      // The device is non-blocking, so a wake-up with nothing to read is no hang-up: go back to
      // poll.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;  // the encoder hung up: the server closes the connection
      Bytes out;
      if (options_.telnet) {
        AppendEscaped(out, buffer.data(), static_cast<std::size_t>(n));
      } else {
        out.assign(buffer.data(), buffer.data() + n);
      }
      if (!WriteAll(client, out.data(), out.size())) break;
    }
  }
  ::close(device);
}

}  // namespace toblix::sim
