// The system calls of the POSIX port backends, behind one table of function
// pointers, as SQLite's OS layer keeps them: the library always calls through
// the table, and a test can replace any entry to make that call fail (EINTR,
// a short write, a refused setting) and put the table back afterwards.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

#include "ports/scoped_calls.h"

namespace toblix {

struct PosixCalls {
  int (*open)(const char* path, int flags) noexcept;
  int (*close)(int fd) noexcept;
  int (*stat)(const char* path, struct stat* info) noexcept;
  int (*flock)(int fd, int operation) noexcept;
  int (*ioctl)(int fd, unsigned long request, void* argument) noexcept;
  int (*fcntl)(int fd, int command, int argument) noexcept;
  int (*tcgetattr)(int fd, termios* settings) noexcept;
  int (*tcsetattr)(int fd, int when, const termios* settings) noexcept;
  int (*tcflush)(int fd, int queue) noexcept;
  ssize_t (*read)(int fd, void* buffer, std::size_t count) noexcept;
  ssize_t (*write)(int fd, const void* buffer, std::size_t count) noexcept;
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms) noexcept;
  // The network backend's.
  int (*getaddrinfo)(const char* host, const char* service, const addrinfo* hints, addrinfo** found) noexcept;
  void (*freeaddrinfo)(addrinfo* found) noexcept;
#if defined(__GLIBC__)
  // glibc's lookups in the background, so that a resolution has a deadline.
  int (*getaddrinfo_a)(int mode, gaicb** list, int count, sigevent* notify) noexcept;
  int (*gai_suspend)(const gaicb* const* list, int count, const timespec* wait) noexcept;
  int (*gai_error)(gaicb* request) noexcept;
  int (*gai_cancel)(gaicb* request) noexcept;
#endif
  int (*socket)(int family, int type, int protocol) noexcept;
  int (*connect)(int fd, const sockaddr* address, socklen_t length) noexcept;
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length) noexcept;
  int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length) noexcept;
  ssize_t (*send)(int fd, const void* buffer, std::size_t count, int flags) noexcept;
  ssize_t (*recv)(int fd, void* buffer, std::size_t count, int flags) noexcept;
};

// The platform's own calls.
const PosixCalls& SystemPosixCalls() noexcept;

// The table in use; starts as SystemPosixCalls().
PosixCalls& ActivePosixCalls() noexcept;

// Replaces entries of the table for one scope and restores it after.
using ScopedPosixCalls = ScopedCalls<PosixCalls, ActivePosixCalls>;

}  // namespace toblix
