// Windows socket backend: Winsock, non-blocking sockets waited on with
// select(). Each connection holds one Winsock start-up of its own, so that
// nothing needs to be set up before the first call or released after the last.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>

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

SOCKET ConnectAddress(int family, const sockaddr* address, std::size_t length, std::int64_t deadline_ms) noexcept {
  const SOCKET socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return INVALID_SOCKET;
  u_long non_blocking = 1;
  const BOOL on = TRUE;
  // A request is one write: waiting for more to coalesce only delays it.
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0 ||
      (::connect(socket, address, static_cast<int>(length)) != 0 &&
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

// A name is resolved with GetAddrInfoExW in the background (Windows 8 and
// later), waited for until the connect's deadline and cancelled there. Its
// functions are looked up at run time, so that the DLL still loads where
// they are missing; there, and where the call is refused, the blocking
// resolver does it with its own time-outs. A lookup that has not ended when
// cancelled keeps its slot until Windows signals it done. Calls are
// serialized by the export's lock, so the slots need no lock.
using GetAddrInfoExWFunction = int(WSAAPI*)(PCWSTR, PCWSTR, DWORD, LPGUID, const ADDRINFOEXW*, PADDRINFOEXW*,
                                            timeval*, LPOVERLAPPED, LPLOOKUPSERVICE_COMPLETION_ROUTINE, LPHANDLE);
using GetAddrInfoExCancelFunction = int(WSAAPI*)(LPHANDLE);
using GetAddrInfoExOverlappedResultFunction = int(WSAAPI*)(LPOVERLAPPED);
using FreeAddrInfoExWFunction = void(WSAAPI*)(PADDRINFOEXW);

struct BackgroundResolver {
  GetAddrInfoExWFunction get = nullptr;
  GetAddrInfoExCancelFunction cancel = nullptr;
  GetAddrInfoExOverlappedResultFunction result = nullptr;
  FreeAddrInfoExWFunction free = nullptr;
};

BackgroundResolver FindBackgroundResolver() noexcept {
  BackgroundResolver found;
  const HMODULE winsock = ::GetModuleHandleW(L"ws2_32.dll");
  if (winsock == nullptr) return found;
  const auto look = [winsock](const char* name) { return ::GetProcAddress(winsock, name); };
  found.get = reinterpret_cast<GetAddrInfoExWFunction>(reinterpret_cast<void*>(look("GetAddrInfoExW")));
  found.cancel = reinterpret_cast<GetAddrInfoExCancelFunction>(reinterpret_cast<void*>(look("GetAddrInfoExCancel")));
  found.result = reinterpret_cast<GetAddrInfoExOverlappedResultFunction>(
      reinterpret_cast<void*>(look("GetAddrInfoExOverlappedResult")));
  found.free = reinterpret_cast<FreeAddrInfoExWFunction>(reinterpret_cast<void*>(look("FreeAddrInfoExW")));
  if (found.get == nullptr || found.cancel == nullptr || found.result == nullptr || found.free == nullptr) {
    found = {};
  }
  return found;
}

struct Lookup {
  OVERLAPPED overlapped{};
  HANDLE cancel = nullptr;
  ADDRINFOEXW* found = nullptr;
  std::array<wchar_t, sizeof(NetworkTarget::host)> host{};
  std::array<wchar_t, sizeof(NetworkTarget::service)> service{};
  bool busy = false;
};
std::array<Lookup, 4> lookups;

void ReclaimLookups(const BackgroundResolver& resolver) noexcept {
  for (Lookup& lookup : lookups) {
    if (!lookup.busy || ::WaitForSingleObject(lookup.overlapped.hEvent, 0) != WAIT_OBJECT_0) continue;
    if (lookup.found != nullptr) resolver.free(lookup.found);
    const HANDLE event = lookup.overlapped.hEvent;
    lookup = Lookup{};
    lookup.overlapped.hEvent = event;
  }
}

enum class Resolved : std::uint8_t { kFound, kNotFound, kNotInBackground };

// Connects to the addresses of the target's name, resolved in the background.
Resolved ConnectInBackground(const NetworkTarget& target, std::int64_t deadline_ms, SOCKET& socket) noexcept {
  static const BackgroundResolver resolver = FindBackgroundResolver();
  if (resolver.get == nullptr) return Resolved::kNotInBackground;
  ReclaimLookups(resolver);
  auto* lookup = std::find_if(lookups.begin(), lookups.end(), [](const Lookup& l) { return !l.busy; });
  if (lookup == lookups.end()) return Resolved::kNotFound;
  if (lookup->overlapped.hEvent == nullptr) lookup->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (lookup->overlapped.hEvent == nullptr) return Resolved::kNotInBackground;
  ::ResetEvent(lookup->overlapped.hEvent);
  // The host and port are ASCII, checked by the URL's parser.
  for (std::size_t i = 0; i < target.host.size(); ++i) lookup->host[i] = static_cast<unsigned char>(target.host[i]);
  for (std::size_t i = 0; i < target.service.size(); ++i) {
    lookup->service[i] = static_cast<unsigned char>(target.service[i]);
  }
  ADDRINFOEXW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  bool expired = false;
  timeval wait = LeftTime(deadline_ms, expired);
  const int started = resolver.get(lookup->host.data(), lookup->service.data(), NS_ALL, nullptr, &hints,
                                   &lookup->found, &wait, &lookup->overlapped, nullptr, &lookup->cancel);
  if (started != 0 && started != WSA_IO_PENDING) {
    lookup->found = nullptr;
    // Windows 7 takes no overlapped lookup; any other refusal is the name's.
    return started == WSAEINVAL || started == WSAEOPNOTSUPP ? Resolved::kNotInBackground : Resolved::kNotFound;
  }
  lookup->busy = true;
  if (started == WSA_IO_PENDING) {
    const std::int64_t left = deadline_ms - MonotonicMs();
    const DWORD waited = ::WaitForSingleObject(lookup->overlapped.hEvent, left > 0 ? static_cast<DWORD>(left) : 0);
    if (waited != WAIT_OBJECT_0) {
      resolver.cancel(&lookup->cancel);
      ReclaimLookups(resolver);
      return Resolved::kNotFound;
    }
    if (resolver.result(&lookup->overlapped) != 0) {
      ReclaimLookups(resolver);
      return Resolved::kNotFound;
    }
  }
  // MinGW declares ai_next as a pointer to a struct of another spelling.
  for (const ADDRINFOEXW* a = lookup->found; a != nullptr && socket == INVALID_SOCKET;
       a = reinterpret_cast<const ADDRINFOEXW*>(a->ai_next)) {
    socket = ConnectAddress(a->ai_family, a->ai_addr, a->ai_addrlen, deadline_ms);
  }
  ::SetEvent(lookup->overlapped.hEvent);  // done with it: the slot is free again
  ReclaimLookups(resolver);
  return Resolved::kFound;
}

}  // namespace

std::int64_t MonotonicMs() noexcept {
  return static_cast<std::int64_t>(::GetTickCount64());
}

ResultCode ConnectSocket(const NetworkTarget& target, std::int64_t deadline_ms,
                         std::intptr_t& native) noexcept {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return kPortOpenFailed;
  SOCKET socket = INVALID_SOCKET;
  if (ConnectInBackground(target, deadline_ms, socket) == Resolved::kNotInBackground) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target.host.data(), target.service.data(), &hints, &found) != 0) {
      ::WSACleanup();
      return kPortOpenFailed;
    }
    for (const addrinfo* a = found; a != nullptr && socket == INVALID_SOCKET; a = a->ai_next) {
      socket = ConnectAddress(a->ai_family, a->ai_addr, a->ai_addrlen, deadline_ms);
    }
    ::freeaddrinfo(found);
  }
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
