// POSIX socket backend: non-blocking TCP sockets waited on with poll().
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "ports/posix_calls.h"
#include "ports/socket.h"

namespace toblix {
namespace {

int LeftMs(std::int64_t deadline_ms) noexcept {
  const std::int64_t left = deadline_ms - MonotonicMs();
  return left < 0 ? -1 : static_cast<int>(left);
}

// Waits until the socket is ready for events before the deadline.
bool WaitFor(int fd, short events, std::int64_t deadline_ms) noexcept {
  for (;;) {
    const int left = LeftMs(deadline_ms);
    if (left < 0) return false;
    pollfd waiting{fd, events, 0};
    const int ready = ActivePosixCalls().poll(&waiting, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// One address: a connect that completes before the deadline, or -1.
int ConnectAddress(const sockaddr* address, socklen_t length, std::int64_t deadline_ms) noexcept {
  const PosixCalls& calls = ActivePosixCalls();
  const int fd = calls.socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  // A request is one write: waiting for more to coalesce only delays it.
  const int on = 1;
  calls.setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // An interrupted connect goes on in the background, as one in progress does.
  if (calls.connect(fd, address, length) != 0 && errno != EINPROGRESS && errno != EINTR) {
    calls.close(fd);
    return -1;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (!WaitFor(fd, POLLOUT, deadline_ms) || calls.getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
      error != 0) {
    calls.close(fd);
    return -1;
  }
  return fd;
}

// An IPv4 or IPv6 address written out needs no resolver (which allocates).
int ConnectNumeric(const NetworkTarget& target, std::int64_t deadline_ms, bool& numeric) noexcept {
  const auto port =
      static_cast<in_port_t>(htons(static_cast<std::uint16_t>(std::atoi(target.service.data()))));
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, target.host.data(), &v4.sin_addr) == 1) {
    numeric = true;
    v4.sin_family = AF_INET;
    v4.sin_port = port;
    return ConnectAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, deadline_ms);
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, target.host.data(), &v6.sin6_addr) == 1) {
    numeric = true;
    v6.sin6_family = AF_INET6;
    v6.sin6_port = port;
    return ConnectAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, deadline_ms);
  }
  numeric = false;
  return -1;
}

#if defined(__GLIBC__)
// A name is resolved in the background (glibc's getaddrinfo_a) and waited
// for until the connect's deadline, so that a resolver that does not answer
// costs the read time-out (the scan's short wait during a scan), not the
// resolver's own tries. A lookup still running at the deadline is cancelled;
// glibc cannot stop one that its thread has begun, so the request stays in
// one of these slots, which outlive the call, until glibc is done with it.
// Calls are serialized by the export's lock, so the slots need no lock.
struct Lookup {
  gaicb request{};
  addrinfo hints{};
  std::array<char, sizeof(NetworkTarget::host)> host{};
  std::array<char, sizeof(NetworkTarget::service)> service{};
  bool busy = false;  // glibc still holds the request, or its result is in use
};
std::array<Lookup, 4> lookups;

// The slots of lookups abandoned earlier that glibc has finished since.
void ReclaimLookups() noexcept {
  for (Lookup& lookup : lookups) {
    if (!lookup.busy || ActivePosixCalls().gai_error(&lookup.request) == EAI_INPROGRESS) continue;
    if (lookup.request.ar_result != nullptr) ActivePosixCalls().freeaddrinfo(lookup.request.ar_result);
    lookup = Lookup{};
  }
}

// The addresses of the target's name into lookup's result before the
// deadline; nullptr when it does not resolve in time (or no slot is free:
// four lookups abandoned and still running).
Lookup* ResolveBefore(const NetworkTarget& target, std::int64_t deadline_ms) noexcept {
  const PosixCalls& calls = ActivePosixCalls();
  ReclaimLookups();
  auto* lookup = std::find_if(lookups.begin(), lookups.end(), [](const Lookup& l) { return !l.busy; });
  if (lookup == lookups.end()) return nullptr;
  *lookup = Lookup{};
  lookup->host = target.host;
  lookup->service = target.service;
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_protocol = IPPROTO_TCP;
  lookup->request.ar_name = lookup->host.data();
  lookup->request.ar_service = lookup->service.data();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[] = {&lookup->request};
  if (calls.getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) return nullptr;
  lookup->busy = true;
  int status = EAI_INPROGRESS;
  for (;;) {
    status = calls.gai_error(&lookup->request);
    const std::int64_t left = deadline_ms - MonotonicMs();
    if (status != EAI_INPROGRESS || left <= 0) break;
    const timespec wait{static_cast<time_t>(left / 1000), static_cast<long>((left % 1000) * 1000000)};
    calls.gai_suspend(list, 1, &wait);  // woken early by a signal: the loop waits again
  }
  if (status == EAI_INPROGRESS) {
    calls.gai_cancel(&lookup->request);  // EAI_NOTCANCELED once begun: reclaimed later
    ReclaimLookups();
    return nullptr;
  }
  if (status != 0) {
    ReclaimLookups();
    return nullptr;
  }
  return lookup;
}

// A name: every address it resolves to, in the resolver's order.
int ConnectName(const NetworkTarget& target, std::int64_t deadline_ms) noexcept {
  Lookup* lookup = ResolveBefore(target, deadline_ms);
  if (lookup == nullptr) return -1;
  int fd = -1;
  for (const addrinfo* a = lookup->request.ar_result; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ConnectAddress(a->ai_addr, a->ai_addrlen, deadline_ms);
  }
  ReclaimLookups();
  return fd;
}
#else
// A name: every address it resolves to, in the resolver's order. This C
// library has no lookup in the background: the resolver's own time-outs
// bound the resolution, the deadline only the connects after it.
int ConnectName(const NetworkTarget& target, std::int64_t deadline_ms) noexcept {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (ActivePosixCalls().getaddrinfo(target.host.data(), target.service.data(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ConnectAddress(a->ai_addr, a->ai_addrlen, deadline_ms);
  }
  ActivePosixCalls().freeaddrinfo(found);
  return fd;
}
#endif

}  // namespace

std::int64_t MonotonicMs() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

ResultCode ConnectSocket(const NetworkTarget& target, std::int64_t deadline_ms,
                         std::intptr_t& native) noexcept {
  bool numeric = false;
  int fd = ConnectNumeric(target, deadline_ms, numeric);
  if (!numeric) fd = ConnectName(target, deadline_ms);
  if (fd < 0) return kPortOpenFailed;
  native = fd;
  return kOk;
}

bool SendSocket(std::intptr_t native, std::span<const std::uint8_t> bytes,
                std::int64_t deadline_ms) noexcept {
  const int fd = static_cast<int>(native);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL: a closed connection must not raise SIGPIPE in the host.
    const ssize_t sent = ActivePosixCalls().send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    if (!WaitFor(fd, POLLOUT, deadline_ms)) return false;
  }
  return true;
}

SocketRead ReceiveSocketByte(std::intptr_t native, std::uint8_t& byte, std::int64_t deadline_ms) noexcept {
  const int fd = static_cast<int>(native);
  for (;;) {
    // Read first: most bytes of a reply are already waiting.
    const ssize_t got = ActivePosixCalls().recv(fd, &byte, 1, 0);
    if (got == 1) return SocketRead::kByte;
    if (got == 0) return SocketRead::kLost;  // the server closed the connection
    const int error = errno;
    if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) return SocketRead::kLost;
    const int left = LeftMs(deadline_ms);
    if (left < 0) return SocketRead::kTimeout;
    if (error == EINTR) continue;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ActivePosixCalls().poll(&waiting, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return SocketRead::kLost;
    if (ready == 0) return SocketRead::kTimeout;
  }
}

void CloseSocket(std::intptr_t native) noexcept {
  ActivePosixCalls().close(static_cast<int>(native));
}

}  // namespace toblix
