// The secret files on POSIX systems: mode 0600, owned by this user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "secrets_platform.h"

namespace toblix::bridge {
namespace {

// The text comes from errno as it stands when this runs, so the call that failed has to be the
// last one that set it.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Creates the folders above path that are missing, each with mode 0700.
void MakeParents(const std::string& path) {
  // The search starts at 1 so that the root slash is not taken for a folder. For /a/b/token it
  // makes /a and then /a/b, never the token itself. Results are ignored: an existing folder fails
  // harmlessly, and a real failure shows when the file is created.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

namespace platform {

const char* const kSeparator = "/";
const char* const kSeparators = "/";
const char* const kFolderVariables = "STATE_DIRECTORY, XDG_STATE_HOME and HOME";

SecretFile ReadPrivateFile(const std::string& path) {
  // O_NONBLOCK: a FIFO put where the file should be would block the open
  // until a writer came; it is refused below like a device or a folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {{}, SystemError("cannot open", path)};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {{}, path + " is not a regular file (a FIFO, a device or a folder): give the file itself"};
  }
  if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
    ::close(fd);
    return {{},
            path +
                " can be read or changed by others: it must belong to this user with mode 0600 "
                "(chmod 600 " +
                path + ")"};
  }
  std::string text;
  std::array<char, 512> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return {{}, SystemError("cannot read", path)};
    }
    if (got == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
    if (text.size() > kMaxSecretFile) {
      ::close(fd);
      return {{}, path + " is too long for a secret"};
    }
  }
  ::close(fd);
  return {std::move(text), {}};
}

bool NothingAt(const std::string& path) {
  struct stat info {};
  // lstat looks at a link itself, so a dangling link counts as something. Any error but ENOENT,
  // such as a forbidden folder, also answers no.
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::string WritePrivateFile(const std::string& path, const std::string& text) {
  MakeParents(path);
  // O_EXCL fails if the name exists, even as a link, and the mode applies from creation, so the
  // file is never open to others for a moment.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SystemError("cannot create", path);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  // A short write counts as a failure. The partial file is removed, since O_EXCL would refuse the
  // next attempt.
  if (!written || !closed) {
    const std::string error = SystemError("cannot write", path);
    ::unlink(path.c_str());
    return error;
  }
  return {};
}

std::string RandomBytes(std::array<unsigned char, kTokenBytes>& bytes) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  std::size_t filled = 0;
  // A read may give fewer bytes than asked, so the rest is requested at its offset. If the open
  // failed, filled stays 0 and the error is returned.
  while (fd >= 0 && filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (fd >= 0) ::close(fd);
  return filled == bytes.size() ? std::string() : "cannot read random bytes from /dev/urandom";
}

}  // namespace platform

std::string DefaultTokenFolder() {
  if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && *state != '\0') {
    // systemd may list several folders, separated by colons: the first is ours.
    return std::string(state).substr(0, std::string(state).find(':'));
  }
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
    return std::string(xdg) + "/toblix-bridge";
  }
  // Without a home the folder would be /.local/state: no folder is known then.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::string(home) + "/.local/state/toblix-bridge";
  }
  return {};
}

}  // namespace toblix::bridge
