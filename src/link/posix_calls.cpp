// The POSIX system-call table: the platform's calls, wrapped where the C
// declaration is variadic so that every entry has one fixed signature.
#include "link/posix_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace toblix {
namespace {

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
};

// A separate, writable copy: replacing an entry here leaves kSystemCalls intact. It is initialized
// from a constant, so it is ready before any dynamic initialization runs. No lock guards it, so
// entries may change only while no other thread calls through the table.
PosixCalls active_calls = kSystemCalls;

}  // namespace

// Unaffected by replacements, so a substitute entry can still reach the real call through it.
const PosixCalls& SystemPosixCalls() noexcept {
  return kSystemCalls;
}

// Returns the table itself, not a copy: ScopedPosixCalls changes entries and puts the saved table
// back through this reference, and code already holding the reference sees the change at its next
// call.
PosixCalls& ActivePosixCalls() noexcept {
  return active_calls;
}

}  // namespace toblix
