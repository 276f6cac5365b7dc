// AppendTex's file operations on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/file_calls.h"

namespace toblix {
namespace {

constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;  // the umask applies, as for any new file

constexpr FileCalls kSystemCalls{
    .open_existing = [](const char* name) noexcept { return ::open(name, kOpenFlags); },
    // O_EXCL fails on any link, a dangling one included, so nothing is ever
    // created through one.
    .create_new =
        [](const char* name) noexcept { return ::open(name, kOpenFlags | O_CREAT | O_EXCL, kNewFileMode); },
    .seek_end = [](int fd) noexcept { return static_cast<std::int64_t>(::lseek(fd, 0, SEEK_END)); },
    .write = [](int fd, const char* data,
                std::size_t count) noexcept { return static_cast<std::int64_t>(::write(fd, data, count)); },
    .truncate = [](int fd,
                   std::int64_t length) noexcept { return ::ftruncate(fd, static_cast<off_t>(length)); },
    .sync =
        [](int fd) noexcept {
          // A device or pipe that cannot be synced has nothing left to lose.
          return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : -1;
        },
    .close = [](int fd) noexcept { return ::close(fd); },
    .remove = [](const char* name) noexcept { return ::unlink(name); },
};

}  // namespace

const FileCalls& SystemFileCalls() noexcept {
  return kSystemCalls;
}

}  // namespace toblix
