#include "secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "forms.h"

namespace toblix::bridge {
namespace {

constexpr std::size_t kMaxSecretFile = 4096;
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMinTokenChars = 32;  // 128 bits as hexadecimal digits

std::string Trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  return text;
}

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Reads a whole small file after checking that only its owner, this user, can reach it.
SecretFile ReadPrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {{}, SystemError("cannot open", path)};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {{}, path + " is not a regular file"};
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
  return {Trimmed(std::move(text)), {}};
}

bool RandomBytes(std::array<unsigned char, kTokenBytes>& bytes) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return filled == bytes.size();
}

// Creates the folders above path that are missing, each with mode 0700.
void MakeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

SecretFile CreateToken(const std::string& path) {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (!RandomBytes(bytes)) return {{}, "cannot read random bytes from /dev/urandom"};
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  MakeParents(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {{}, SystemError("cannot create", path)};
  const std::string line = token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(path.c_str());
    return {{}, SystemError("cannot write", path)};
  }
  return {token, {}};
}

}  // namespace

SecretFile ReadKeyFile(const std::string& path) {
  SecretFile file = ReadPrivateFile(path);
  if (!file.error.empty()) return file;
  const auto key = cli::ParseKey(file.value);
  // The file's text is never repeated: it may be a key with one typo.
  if (!key) return {{}, path + " does not hold a system key: " + key.error()};
  return {*key, {}};
}

SecretFile LoadOrCreateToken(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return CreateToken(path);
  SecretFile file = ReadPrivateFile(path);
  if (!file.error.empty()) return file;
  const bool printable = std::all_of(file.value.begin(), file.value.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
  });
  if (file.value.size() < kMinTokenChars || !printable) {
    return {{}, path + " does not hold a token of at least 32 letters and digits (128 bits)"};
  }
  return file;
}

std::string DefaultTokenFile() {
  if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && *state != '\0') {
    // systemd may list several folders, separated by colons: the first is ours.
    return std::string(state).substr(0, std::string(state).find(':')) + "/token";
  }
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
    return std::string(xdg) + "/toblix-bridge/token";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/state/toblix-bridge/token";
}

bool SameToken(std::string_view given, std::string_view expected) {
  unsigned difference = given.size() == expected.size() ? 0U : 1U;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char g = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(g) ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

}  // namespace toblix::bridge
