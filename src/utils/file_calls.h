// The file operations of AppendTex, behind a table of function pointers as
// the serial backend's system calls are: the append itself is portable, the
// platform's calls are chosen by the build (file_calls_posix.cpp or
// file_calls_win32.cpp), and a test can replace any entry to make that
// operation fail and put the table back afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/scoped_calls.h"

namespace toblix {

struct FileCalls {
  // A descriptor opened for reading and writing, or -1 with errno set
  // (ENOENT when nothing of that name exists, or a link leads nowhere).
  int (*open_existing)(const char* name) noexcept;
  // The same for a file created here and now; -1 with EEXIST when the name
  // is taken, by a file or by a link (even one that leads nowhere).
  int (*create_new)(const char* name) noexcept;
  // The offset of the end (64 bits, so logs of 2 GiB and more), or -1.
  std::int64_t (*seek_end)(int fd) noexcept;
  // Bytes written (possibly fewer than count), or -1 with errno set.
  std::int64_t (*write)(int fd, const char* data, std::size_t count) noexcept;
  int (*truncate)(int fd, std::int64_t length) noexcept;  // 0 or -1
  int (*sync)(int fd) noexcept;                           // to the device: 0 or -1
  int (*close)(int fd) noexcept;                          // 0 or -1
  int (*remove)(const char* name) noexcept;               // 0 or -1
};

// The platform's own operations.
const FileCalls& SystemFileCalls() noexcept;

// The table in use; starts as SystemFileCalls().
FileCalls& ActiveFileCalls() noexcept;

// Replaces entries of the table for one scope and restores it after.
using ScopedFileCalls = ScopedCalls<FileCalls, ActiveFileCalls>;

}  // namespace toblix
