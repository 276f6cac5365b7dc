// AppendTex's file operations on Windows: the C runtime's descriptors, with
// 64-bit offsets throughout.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>

#include "utils/file_calls.h"

namespace toblix {
namespace {

// Binary mode keeps "\n" from growing into "\r\n", so the count written matches the bytes in the
// file.
constexpr int kOpenFlags = _O_RDWR | _O_BINARY | _O_NOINHERIT;

constexpr FileCalls kSystemCalls{
    .open_existing = [](const char* name) noexcept { return ::_open(name, kOpenFlags); },
    .create_new =
        [](const char* name) noexcept {
          // With _O_CREAT, _O_EXCL fails with EEXIST on a taken name, which OpenOrCreate answers
          // by opening that file.
          return ::_open(name, kOpenFlags | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
        },
    .seek_end = [](int fd) noexcept { return static_cast<std::int64_t>(::_lseeki64(fd, 0, SEEK_END)); },
    .write =
        [](int fd, const char* data, std::size_t count) noexcept {
          // _write returns an int, so a larger count could not be reported. 3 GiB goes as INT_MAX
          // bytes first; WriteAll then asks for the rest.
          const unsigned int chunk = count > INT_MAX ? INT_MAX : static_cast<unsigned int>(count);
          // Widening keeps -1 as -1.
          return static_cast<std::int64_t>(::_write(fd, data, chunk));
        },
    .truncate = [](int fd, std::int64_t length) noexcept { return ::_chsize_s(fd, length) == 0 ? 0 : -1; },
    .sync = [](int fd) noexcept { return ::_commit(fd); },
    .close = [](int fd) noexcept { return ::_close(fd); },
    .remove = [](const char* name) noexcept { return ::_unlink(name); },
};

}  // namespace

const FileCalls& SystemFileCalls() noexcept {
  return kSystemCalls;
}

}  // namespace toblix
