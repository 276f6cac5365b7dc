#include "pms_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace toblix::pms {
namespace {

constexpr auto kConnectWait = std::chrono::seconds(5);
constexpr auto kSendWait = std::chrono::seconds(5);

std::string PeerOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return PlainAddress(text);
}

void SetTimeouts(int fd) {
  timeval send_wait{static_cast<time_t>(kSendWait.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_wait, sizeof send_wait);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// getaddrinfo of the configured host and port, numeric port.
addrinfo* Resolve(const std::string& host, int port, bool passive, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    error = host + ": " + gai_strerror(rc);
    return nullptr;
  }
  return found;
}

int Milliseconds(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60000));
}

}  // namespace

std::string PlainAddress(std::string address) {
  constexpr std::string_view kMapped = "::ffff:";
  if (address.rfind(kMapped, 0) == 0 && address.find('.') != std::string::npos) {
    address.erase(0, kMapped.size());
  }
  return address;
}

PmsLink::PmsLink(const PmsSettings& settings, KeyDesk& desk, Hooks hooks)
    : settings_(settings),
      desk_(desk),
      hooks_(std::move(hooks)),
      session_(settings.keep_alive, settings.interface_type, settings.version) {}

PmsLink::~PmsLink() {
  Stop();
  for (const int fd : {listen_fd_, conn_fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool PmsLink::Open(std::string& error) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  addrinfo* found = Resolve(settings_.host, settings_.port == 0 ? 0 : settings_.port,
                            settings_.role == Role::kServer, error);
  if (found == nullptr) return false;
  if (settings_.role == Role::kClient) {
    freeaddrinfo(found);
    port_ = settings_.port;
    return true;
  }
  for (addrinfo* at = found; at != nullptr && listen_fd_ < 0; at = at->ai_next) {
    const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, 4) == 0) {
      listen_fd_ = fd;
    } else {
      error = "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) + ": " +
              std::strerror(errno);
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (listen_fd_ < 0) return false;
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  return true;
}

void PmsLink::Start() {
  thread_ = std::thread([this] { Run(); });
}

void PmsLink::Stop() {
  if (stopping_.exchange(true)) return;
  Wake();
  if (thread_.joinable()) thread_.join();
}

PmsLink::Counters PmsLink::counters() {
  const std::lock_guard lock(mutex_);
  return counters_;
}

void PmsLink::Wake() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto n = write(wake_[1], &byte, 1);
  }
}

void PmsLink::Run() {
  while (!stopping_.load()) {
    const auto now = Clock::now();
    if (settings_.role == Role::kClient && conn_fd_ < 0 && now >= next_attempt_) TryConnect();
    if (conn_fd_ >= 0) Apply(session_.Tick(Clock::now(), hooks_.wall()));
    SendAnswers();

    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}, {conn_fd_, POLLIN, 0}};
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    if (conn_fd_ >= 0) deadline = std::min(deadline, session_.NextDeadline());
    if (settings_.role == Role::kClient && conn_fd_ < 0) deadline = std::min(deadline, next_attempt_);
    const int ready = poll(fds, 3, Milliseconds(deadline - Clock::now()));
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) Accept();
    if (conn_fd_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) Read();
  }
  if (conn_fd_ >= 0) {
    Send([&] {
      Record le;
      le.type = "LE";
      const WallTime wall = hooks_.wall();
      le.Add("DA", FiasDate(wall.date)).Add("TI", FiasTime(wall.time));
      return le;
    }());
    Disconnect("the lock service is stopping");
  }
}

void PmsLink::Connected(int fd, const std::string& peer) {
  SetTimeouts(fd);
  conn_fd_ = fd;
  peer_ = peer;
  reader_.Reset();
  {
    const std::lock_guard lock(mutex_);
    ++counters_.connections;
  }
  hooks_.log("PMS link: connected with " + peer);
  Apply(session_.Start(Clock::now(), hooks_.wall()));
}

void PmsLink::Disconnect(const std::string& why) {
  if (conn_fd_ < 0) return;
  hooks_.log("PMS link: connection with " + peer_ + " closed: " + why);
  {
    // What the link ignored so far, counted since the service started.
    const std::lock_guard lock(mutex_);
    const auto& r = counters_.reader;
    hooks_.log("PMS link: " + std::to_string(r.records) +
               " records read; ignored: " + std::to_string(counters_.unknown_records) +
               " of unknown types, " + std::to_string(counters_.unknown_fields) + " unknown fields, " +
               std::to_string(r.noise_bytes) + " bytes between records, " + std::to_string(r.oversized) +
               " oversized, " + std::to_string(r.restarted) + " cut by an STX, " +
               std::to_string(r.malformed) + " malformed");
  }
  close(conn_fd_);
  conn_fd_ = -1;
  if (settings_.role == Role::kClient) {
    next_attempt_ = Clock::now() + backoff_;
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
  }
}

void PmsLink::Accept() {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
  if (fd < 0) return;
  const std::string peer = PeerOf(address);
  const auto refuse = [&](const std::string& why) {
    {
      const std::lock_guard lock(mutex_);
      ++counters_.refused_connections;
    }
    hooks_.log("PMS link: refused a connection from " + peer + ": " + why);
    close(fd);
  };
  if (std::find(settings_.allow.begin(), settings_.allow.end(), peer) == settings_.allow.end()) {
    return refuse("not an allowed PMS address");
  }
  if (conn_fd_ >= 0) {
    if (!session_.Silent(Clock::now())) return refuse("a PMS is connected and answering");
    Disconnect("silent past the keep-alive period; " + peer + " takes over");
  }
  Connected(fd, peer);
}

void PmsLink::TryConnect() {
  std::string error;
  addrinfo* found = Resolve(settings_.host, settings_.port, false, error);
  for (addrinfo* at = found; at != nullptr && conn_fd_ < 0; at = at->ai_next) {
    const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) continue;
    int rc = connect(fd, at->ai_addr, at->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      int soerr = 0;
      socklen_t len = sizeof soerr;
      rc = poll(&wait, 1, Milliseconds(kConnectWait)) == 1 &&
                   getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0
               ? 0
               : -1;
      if (soerr != 0) errno = soerr;
    }
    if (rc == 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      Connected(fd, settings_.host + ":" + std::to_string(settings_.port));
      backoff_ = std::chrono::seconds(1);
    } else {
      error = std::strerror(errno);
      close(fd);
    }
  }
  if (found != nullptr) freeaddrinfo(found);
  if (conn_fd_ < 0) {
    hooks_.log("PMS link: cannot connect to " + settings_.host + ":" + std::to_string(settings_.port) + ": " +
               error + "; next try in " + std::to_string(backoff_.count()) + " s");
    next_attempt_ = Clock::now() + backoff_;
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
  }
}

void PmsLink::Read() {
  char buffer[4096];
  const auto n = recv(conn_fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    return Disconnect(n == 0 ? "closed by the PMS" : std::strerror(errno));
  }
  std::vector<Record> records;
  reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), records);
  {
    const std::lock_guard lock(mutex_);
    counters_.reader = reader_.counters();
  }
  for (const auto& record : records) {
    hooks_.traffic(record, true);
    const std::size_t unknown_fields = UnknownFields(record);
    if (!IsKnownRecordType(record.type) || unknown_fields != 0) {
      const std::lock_guard lock(mutex_);
      if (!IsKnownRecordType(record.type)) {
        ++counters_.unknown_records;
      } else {
        counters_.unknown_fields += unknown_fields;
      }
    }
    Apply(session_.Receive(record, Clock::now(), hooks_.wall()));
    if (conn_fd_ < 0) return;
  }
}

void PmsLink::Apply(LinkSession::Step step) {
  if (!step.event.empty()) hooks_.log("PMS link: " + step.event);
  for (const auto& record : step.send) Send(record);
  for (const auto& request : step.requests) {
    desk_.Submit(request, [this](Record answer) {
      {
        const std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
      }
      Wake();
    });
  }
  if (step.close) Disconnect(step.event);
}

void PmsLink::SendAnswers() {
  std::deque<Record> answers;
  {
    const std::lock_guard lock(mutex_);
    answers.swap(answers_);
  }
  for (const auto& answer : answers) {
    if (conn_fd_ < 0) {
      // The key log holds the operation; the PMS finds the card by reading it (KZ).
      hooks_.log("PMS link: no connection to send " + DescribeRecord(answer));
      continue;
    }
    Send(answer);
  }
}

void PmsLink::Send(const Record& record) {
  if (conn_fd_ < 0) return;
  hooks_.traffic(record, false);
  const std::string bytes = EncodeRecord(record);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n = send(conn_fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Disconnect(std::string("cannot send: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace toblix::pms
