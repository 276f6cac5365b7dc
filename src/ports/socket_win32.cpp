// Windows socket backend: Winsock, non-blocking sockets waited on with
// select(). Each connection holds one Winsock start-up of its own, so that
// nothing needs to be set up before the first call or released after the last.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "ports/socket.h"

namespace toblix {
namespace {

SOCKET AsSocket(std::intptr_t native) noexcept {
  return static_cast<SOCKET>(native);
}
static_assert(sizeof(SOCKET) == sizeof(std::intptr_t));

timeval LeftTime(std::int64_t deadline_ms, bool& expired) noexcept {
  const std::int64_t left = deadline_ms - MonotonicMs();
  expired = left < 0;
  const std::int64_t wait = expired ? 0 : left;
  timeval time{};
  time.tv_sec = static_cast<long>(wait / 1000);
  time.tv_usec = static_cast<long>((wait % 1000) * 1000);
  return time;
}

// Waits until the socket can be written (write) or read before the deadline.
bool WaitFor(SOCKET socket, bool write, std::int64_t deadline_ms) noexcept {
  bool expired = false;
  timeval time = LeftTime(deadline_ms, expired);
  if (expired) return false;
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  const int count = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &time);
  return count > 0 && FD_ISSET(socket, &ready);
}

SOCKET ConnectAddress(const addrinfo& address, std::int64_t deadline_ms) noexcept {
  const SOCKET socket = ::socket(address.ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return INVALID_SOCKET;
  u_long non_blocking = 1;
  const BOOL on = TRUE;
  // A request is one write: waiting for more to coalesce only delays it.
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0 ||
      (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 &&
       ::WSAGetLastError() != WSAEWOULDBLOCK)) {
    ::closesocket(socket);
    return INVALID_SOCKET;
  }
  int error = 0;
  int size = sizeof error;
  if (!WaitFor(socket, true, deadline_ms) ||
      ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0) {
    ::closesocket(socket);
    return INVALID_SOCKET;
  }
  return socket;
}

}  // namespace

std::int64_t MonotonicMs() noexcept {
  return static_cast<std::int64_t>(::GetTickCount64());
}

ResultCode ConnectSocket(const NetworkTarget& target, std::int64_t deadline_ms,
                         std::intptr_t& native) noexcept {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return kPortOpenFailed;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (::getaddrinfo(target.host.data(), target.service.data(), &hints, &found) != 0) {
    ::WSACleanup();
    return kPortOpenFailed;
  }
  SOCKET socket = INVALID_SOCKET;
  for (const addrinfo* a = found; a != nullptr && socket == INVALID_SOCKET; a = a->ai_next) {
    socket = ConnectAddress(*a, deadline_ms);
  }
  ::freeaddrinfo(found);
  if (socket == INVALID_SOCKET) {
    ::WSACleanup();
    return kPortOpenFailed;
  }
  native = static_cast<std::intptr_t>(socket);
  return kOk;
}

bool SendSocket(std::intptr_t native, std::span<const std::uint8_t> bytes,
                std::int64_t deadline_ms) noexcept {
  const SOCKET socket = AsSocket(native);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int sent = ::send(socket, reinterpret_cast<const char*>(bytes.data() + done),
                            static_cast<int>(bytes.size() - done), 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (!WaitFor(socket, true, deadline_ms)) return false;
  }
  return true;
}

SocketRead ReceiveSocketByte(std::intptr_t native, std::uint8_t& byte, std::int64_t deadline_ms) noexcept {
  const SOCKET socket = AsSocket(native);
  for (;;) {
    const int got = ::recv(socket, reinterpret_cast<char*>(&byte), 1, 0);
    if (got == 1) return SocketRead::kByte;
    if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return SocketRead::kLost;
    if (!WaitFor(socket, false, deadline_ms)) return SocketRead::kTimeout;
  }
}

void CloseSocket(std::intptr_t native) noexcept {
  ::closesocket(AsSocket(native));
  ::WSACleanup();
}

}  // namespace toblix
