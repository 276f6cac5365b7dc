/*
 * Both functions answer with an errno value, 0 for success. They find the target's folder through
 * the same helper, so the check examines the folder the write will use. The check changes nothing
 * on disk, and its answer can be outdated by the time of the write.
 */
#include "atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace toblix::sim {
namespace {

// "a.bin" gives ".", "/a.bin" gives "/" and "out/a.bin" gives "out".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  // rename works only within one filesystem, so the temporary file goes into the target's own
  // folder.
  std::string temporary = FolderOf(path) + "/.toblix-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return errno;
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // mkstemp makes the file with mode 0600; without this step other users could not read the
  // result.
  if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

int CheckWritable(const std::string& path) {
  if (::access(FolderOf(path).c_str(), W_OK | X_OK) != 0) return errno;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (::access(path.c_str(), W_OK) != 0) return errno;
  }
  return 0;
}

}  // namespace toblix::sim
