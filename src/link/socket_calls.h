// The POSIX socket backend's system calls, in a table that tests may change
// to make any of them fail (connect refused, a reset mid-reply, EINTR).
// Restore the table after changing it.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace toblix {

struct SocketCalls {
  int (*getaddrinfo)(const char*, const char*, const addrinfo*, addrinfo**);
  void (*freeaddrinfo)(addrinfo*);
  int (*socket)(int, int, int);
  int (*connect)(int, const sockaddr*, socklen_t);
  int (*poll)(pollfd*, nfds_t, int);
  int (*getsockopt)(int, int, int, void*, socklen_t*);
  int (*setsockopt)(int, int, int, const void*, socklen_t);
  ssize_t (*send)(int, const void*, size_t, int);
  ssize_t (*recv)(int, void*, size_t, int);
  int (*close)(int);
};

SocketCalls& SocketSystemCalls() noexcept;

// The table as the system gives it.
const SocketCalls& DefaultSocketCalls() noexcept;

}  // namespace toblix
