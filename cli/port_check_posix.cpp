// The port check on POSIX systems: device nodes, their owner group, flock.
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "port_check_platform.h"
#include "ports/network_url.h"

namespace toblix::cli {
namespace {

bool MemberOf(gid_t group) {
  // The effective group is tested by itself because POSIX lets getgroups leave it out of the list.
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // The first call, with size 0, only counts. This one may fail or return fewer, so the search
  // stops at got and a failure means "not a member".
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

}  // namespace

namespace platform {

const char* const kOtherPortForms = "a device path such as /dev/ttyUSB0";
const char* const kExampleDevice = "/dev/ttyUSB0";
const char* const kAutomaticWhy = "automatic numbering";

bool MappableText(const std::string& /*text*/) {
  return true;
}

bool DeviceBehind(int port) {
  return !AutomaticDevice(port).empty();
}

void SetVariable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

std::vector<std::string> PermissionAdvice(const DeviceState& device) {
  // Group rights come first, since joining a group does not help while the mode shuts it out. Mode
  // 0600 leads to the udev advice, 0660 with a user outside the group to usermod.
  if (!device.group_may_use) {
    return {
        "only its owner may use the device; a udev rule can give it to the group dialout "
        "(GROUP=\"dialout\", MODE=\"0660\")"};
  }
  if (!device.in_group && !device.group.empty()) {
    const std::string& group = device.group;
    return {"the device belongs to the group " + group + ", and this user is not in it: sudo usermod -aG " +
            group + " $USER, then log in again"};
  }
  return {};
}

std::string BusyAdvice(const std::string& path) {
  return " (fuser " + path + " names it)";
}

namespace {

// Writes the request and reads what comes back: a second at most for the
// first byte, then a tenth for each further one, 64 bytes at most.
std::vector<std::uint8_t> WriteAndListen(int fd, std::span<const std::uint8_t> request) {
  std::vector<std::uint8_t> received;
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return received;
  for (int wait_ms = 1000; received.size() < 64;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) != 1 || (ready.revents & POLLIN) == 0) break;
    std::array<std::uint8_t, 64> chunk{};
    const ssize_t n = ::read(fd, chunk.data(), 64 - received.size());
    if (n <= 0) break;
    received.insert(received.end(), chunk.begin(), chunk.begin() + n);
    wait_ms = 100;
  }
  return received;
}

// A raw tcp:// server: one connection within a second. (An rfc2217:// one
// answers Telnet of its own, which is no sign of a foreign device.)
std::vector<std::uint8_t> NetworkTrial(const std::string& url, std::span<const std::uint8_t> request) {
  NetworkTarget target;
  if (!ParseNetworkUrl(url, target) || target.scheme != NetworkScheme::kRawTcp) return {};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(target.host.data(), target.service.data(), &hints, &found) != 0 || found == nullptr)
    return {};
  std::vector<std::uint8_t> received;
  const int fd =
      ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  if (fd >= 0) {
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    const bool connected = (::connect(fd, found->ai_addr, found->ai_addrlen) == 0 ||
                            (errno == EINPROGRESS && ::poll(&ready, 1, 1000) == 1 &&
                             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0));
    if (connected) received = WriteAndListen(fd, request);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return received;
}

}  // namespace

std::vector<std::uint8_t> TrialExchange(const std::string& path, std::span<const std::uint8_t> request) {
  if (IsNetwork(path)) return NetworkTrial(path, request);
  std::vector<std::uint8_t> received;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return received;
  termios settings{};
  if (::isatty(fd) == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::tcgetattr(fd, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B57600);
    ::cfsetospeed(&settings, B57600);
    if (::tcsetattr(fd, TCSANOW, &settings) == 0 && ::tcflush(fd, TCIOFLUSH) == 0) {
      received = WriteAndListen(fd, request);
    }
    ::tcflush(fd, TCIOFLUSH);
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return received;
}

}  // namespace platform

DeviceState InspectDevice(const std::string& path) {
  DeviceState state;
  if (IsNetwork(path)) return NetworkDeviceState(path);
  struct stat info {};
  // The default state returned here has exists false, which becomes kMissing.
  if (::stat(path.c_str(), &info) != 0) return state;
  state.exists = true;
  if (const group* owner = ::getgrgid(info.st_gid); owner != nullptr) state.group = owner->gr_name;
  state.in_group = MemberOf(info.st_gid);
  // Both bits are needed: 0660 passes, 0640 does not.
  state.group_may_use = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  state.readable = ::access(path.c_str(), R_OK | W_OK) == 0;
  // A trial open that waits for no modem line, and a lock test; nothing is written.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    state.open_error = errno;
    // A terminal that its holder set to exclusive use refuses the open with EBUSY.
    state.busy = errno == EBUSY;
    // access judges by the real user ID and open by the effective one, so a refusal by open
    // overrides the earlier answer.
    if (errno == EACCES || errno == EPERM) state.readable = false;
    return state;
  }
  state.terminal = ::isatty(fd) == 1;
  // LOCK_NB returns at once instead of waiting for the holder. The lock is advisory, so it reveals
  // only programs that take it too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    state.busy = errno == EWOULDBLOCK;
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return state;
}

}  // namespace toblix::cli
