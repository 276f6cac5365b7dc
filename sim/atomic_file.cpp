/*
 * Replaces a file through a temporary file in the same folder, and reads small files under a hard
 * size cap. The writer first resolves the path to its real target, then runs write, flush, mode
 * and rename in that order. Reader and writer share one pattern: the first failed step sets an
 * error that skips the later work, while closing and cleanup still run. CheckWritable only probes
 * and changes nothing, so its answer can be out of date by the time of a write.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace toblix::sim {
namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For /dump the slash is at 0 and the text before it is empty, so the root is returned by name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names: a symbolic link is followed to its target (a
// dangling one to the file it would name), so the link itself stays.
std::string Target(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  std::array<char, PATH_MAX> resolved{};
  if (::realpath(path.c_str(), resolved.data()) != nullptr) return resolved.data();
  const ssize_t n = ::readlink(path.c_str(), resolved.data(), resolved.size() - 1);
  if (n <= 0) return path;
  const std::string link(resolved.data(), static_cast<std::size_t>(n));
  // A relative link counts from the folder that holds it: /a/b pointing to c gives /a/c.
  return link.front() == '/' ? link : FolderOf(path) + "/" + link;
}

}  // namespace

int WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::string target = Target(path);
  // A dump holds the card's keys: 0600, or the old file's mode where it is stricter.
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return EISDIR;
    // An old 0644 gives 0600, and an old 0400 stays 0400.
    mode &= old.st_mode;
  }
  // rename cannot cross file systems, so the temporary file sits in the target's own folder.
  std::string temporary = FolderOf(target) + "/.toblix-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return errno;
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of no bytes becomes EIO, or the loop might never end.
    if (n <= 0) error = n < 0 ? errno : EIO;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

int ReadFileBounded(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0) error = errno;
  if (error == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
  std::array<std::uint8_t, 4096> chunk{};
  while (error == 0) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    // Checked before appending, so out never grows past limit; a file of exactly limit bytes
    // passes.
    if (out.size() + static_cast<std::size_t>(n) > limit) error = EFBIG;
    if (error == 0) out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(fd);
  if (error != 0) out.clear();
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
