// The POSIX system-call table: the platform's calls, wrapped where the C
// declaration is variadic so that every entry has one fixed signature.
#include "ports/posix_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace toblix {
namespace {

// The initializers must stay in the order in which PosixCalls declares its members, and the glibc
// block needs the same condition as in the header. Each lambda captures nothing and is noexcept,
// because only such a lambda converts to the table's noexcept function pointers. The fixed
// signatures narrow two of the variadic calls: open passes no mode, so it does not suit flags that
// create a file, and fcntl takes only commands whose argument is an int or is ignored.
constexpr PosixCalls kSystemCalls{
    .open = [](const char* path, int flags) noexcept { return ::open(path, flags); },
    .close = [](int fd) noexcept { return ::close(fd); },
    .stat = [](const char* path, struct stat* info) noexcept { return ::stat(path, info); },
    .flock = [](int fd, int operation) noexcept { return ::flock(fd, operation); },
    .ioctl = [](int fd, unsigned long request,
                void* argument) noexcept { return ::ioctl(fd, request, argument); },
    .fcntl = [](int fd, int command, int argument) noexcept { return ::fcntl(fd, command, argument); },
    .tcgetattr = [](int fd, termios* settings) noexcept { return ::tcgetattr(fd, settings); },
    .tcsetattr = [](int fd, int when,
                    const termios* settings) noexcept { return ::tcsetattr(fd, when, settings); },
    .tcflush = [](int fd, int queue) noexcept { return ::tcflush(fd, queue); },
    .read = [](int fd, void* buffer, std::size_t count) noexcept { return ::read(fd, buffer, count); },
    .write = [](int fd, const void* buffer,
                std::size_t count) noexcept { return ::write(fd, buffer, count); },
    .poll = [](pollfd* fds, nfds_t count, int timeout_ms) noexcept { return ::poll(fds, count, timeout_ms); },
    .getaddrinfo = [](const char* host, const char* service, const addrinfo* hints,
                      addrinfo** found) noexcept { return ::getaddrinfo(host, service, hints, found); },
    .freeaddrinfo = [](addrinfo* found) noexcept { ::freeaddrinfo(found); },
#if defined(__GLIBC__)
    .getaddrinfo_a = [](int mode, gaicb** list, int count,
                        sigevent* notify) noexcept { return ::getaddrinfo_a(mode, list, count, notify); },
    .gai_suspend = [](const gaicb* const* list, int count,
                      const timespec* wait) noexcept { return ::gai_suspend(list, count, wait); },
    .gai_error = [](gaicb* request) noexcept { return ::gai_error(request); },
    .gai_cancel = [](gaicb* request) noexcept { return ::gai_cancel(request); },
#endif
    .socket = [](int family, int type, int protocol) noexcept { return ::socket(family, type, protocol); },
    .connect = [](int fd, const sockaddr* address,
                  socklen_t length) noexcept { return ::connect(fd, address, length); },
    .getsockopt = [](int fd, int level, int name, void* value,
                     socklen_t* length) noexcept { return ::getsockopt(fd, level, name, value, length); },
    .setsockopt = [](int fd, int level, int name, const void* value,
                     socklen_t length) noexcept { return ::setsockopt(fd, level, name, value, length); },
    .send = [](int fd, const void* buffer, std::size_t count,
               int flags) noexcept { return ::send(fd, buffer, count, flags); },
    .recv = [](int fd, void* buffer, std::size_t count,
               int flags) noexcept { return ::recv(fd, buffer, count, flags); },
};

// A writable copy, so replacing an entry leaves kSystemCalls as it was. The source is constexpr
// and the copy is trivial, so the table is filled before any dynamic initialization runs and can
// be used from the constructors of other static objects.
PosixCalls active_calls = kSystemCalls;

}  // namespace

// Stays the platform's table even while entries of the active one are replaced.
const PosixCalls& SystemPosixCalls() noexcept {
  return kSystemCalls;
}

// Returns the table itself, not a copy: ScopedCalls saves it, changes entries and restores it
// through this reference. Nested scopes therefore unwind in reverse order, the inner one putting
// back the entries the outer one had set. A function pointer copied out of the table earlier does
// not follow a later replacement.
PosixCalls& ActivePosixCalls() noexcept {
  return active_calls;
}

}  // namespace toblix
