// POSIX serial backend: termios, flock and poll(), every system call through
// the table of posix_calls.h.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ports/port_backend.h"
#include "ports/posix_calls.h"

namespace toblix {
namespace {

// Writes prefix + number into out; false when it does not fit.
bool FormatPath(std::span<char> out, std::string_view prefix, std::int32_t number) noexcept {
  if (prefix.size() + 12 > out.size()) return false;
  std::memcpy(out.data(), prefix.data(), prefix.size());
  auto [end, ec] = std::to_chars(out.data() + prefix.size(), out.data() + out.size() - 1, number);
  if (ec != std::errc{}) return false;
  *end = '\0';
  return true;
}

bool NodeExists(const char* path) noexcept {
  struct stat info {};
  return ActivePosixCalls().stat(path, &info) == 0;
}

// Wine's numbering: ttyS0.. up to the first missing node take COM1, COM2, ...;
// then ttyUSB0.. the same way, then ttyACM0...
bool AutomaticDevicePath(std::int32_t port_number, std::span<char> path) noexcept {
  constexpr std::array<std::string_view, 3> kFamilies{"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};
  std::int32_t remaining = port_number - 1;
  for (std::string_view family : kFamilies) {
    for (std::int32_t index = 0;; ++index) {
      if (!FormatPath(path, family, index)) return false;
      if (!NodeExists(path.data())) break;
      if (remaining == 0) return true;
      --remaining;
    }
  }
  return false;
}

speed_t BaudConstant(std::int32_t baud_rate) noexcept {
  switch (baud_rate) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 115200: return B115200;
    default: return B57600;
  }
}

void CloseDescriptor(int fd) noexcept {
  // A pseudo-terminal keeps TIOCEXCL while its master is open, which would
  // lock every later non-root opener out: clear it before closing.
  const PosixCalls& calls = ActivePosixCalls();
  calls.ioctl(fd, TIOCNXCL, nullptr);
  calls.close(fd);
}

// Raw 8N1 without flow control: canonical mode, echo or XON/XOFF left on would
// eat or change frame bytes.
bool ApplyLineSettings(int fd, termios& settings, std::int32_t baud_rate) noexcept {
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  // Every constant BaudConstant gives is a valid speed, so these cannot fail.
  const speed_t speed = BaudConstant(baud_rate);
  ::cfsetispeed(&settings, speed);
  ::cfsetospeed(&settings, speed);
  const PosixCalls& calls = ActivePosixCalls();
  if (calls.tcsetattr(fd, TCSANOW, &settings) != 0) return false;
  // DTR and RTS off where the device has modem lines; a pty has none.
  int lines = TIOCM_DTR | TIOCM_RTS;
  calls.ioctl(fd, TIOCMBIC, &lines);
  return true;
}

std::int64_t NowMs() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool PortMapping(std::int32_t port_number, std::span<char> value) noexcept {
  if (port_number <= 0 || value.empty()) return false;
  std::array<char, 32> variable{};
  if (!FormatPath(variable, "TOBLIX_COM", port_number)) return false;
  const char* mapped = std::getenv(variable.data());
  if (mapped == nullptr) return false;
  const std::size_t length = std::strlen(mapped);
  if (length >= value.size()) return false;
  std::memcpy(value.data(), mapped, length + 1);
  return true;
}

bool PortDevicePath(std::int32_t port_number, std::span<char> path) noexcept {
  if (port_number <= 0 || path.empty()) return false;
  std::array<char, 32> variable{};
  if (!FormatPath(variable, "TOBLIX_COM", port_number)) return false;
  if (std::getenv(variable.data()) != nullptr) {
    // Set: it alone decides; empty or too long maps to nothing.
    return PortMapping(port_number, path) && path[0] != '\0';
  }
  return AutomaticDevicePath(port_number, path);
}

ResultCode OpenSerialPort(SerialHandle& port, const char* path, std::int32_t baud_rate) noexcept {
  const PosixCalls& calls = ActivePosixCalls();
  const int fd = calls.open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kPortOpenFailed;
  // Exclusive access: flock stops every other opener, root included;
  // TIOCEXCL stops other non-root openers of the tty.
  if (calls.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    calls.close(fd);
    return kPortOpenFailed;
  }
  if (calls.ioctl(fd, TIOCEXCL, nullptr) != 0 && errno != EINVAL && errno != ENOTTY) {
    calls.close(fd);
    return kPortOpenFailed;
  }
  termios settings{};
  if (calls.tcgetattr(fd, &settings) != 0) {
    CloseDescriptor(fd);
    return kPortOpenFailed;
  }
  if (!ApplyLineSettings(fd, settings, baud_rate)) {
    CloseDescriptor(fd);
    return kPortSettingsFailed;
  }
  // Writes block until done; reads wait in poll().
  const int flags = calls.fcntl(fd, F_GETFL, 0);
  if (flags < 0 || calls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    CloseDescriptor(fd);
    return kPortSettingsFailed;
  }
  // Each open starts clean, as closing a real port does: the unread rest of
  // a late or oversize reply is never taken for the next reply.
  calls.tcflush(fd, TCIFLUSH);
  port.native = fd;
  port.read_wait_ms = kNormalTimeouts.LongestWaitMs();
  return kOk;
}

void CloseSerialPort(const SerialHandle& port) noexcept {
  CloseDescriptor(static_cast<int>(port.native));
}

void SetSerialTimeouts(SerialHandle& port, const ReadTimeouts& timeouts) noexcept {
  port.read_wait_ms = timeouts.LongestWaitMs();
}

void WriteSerialPort(const SerialHandle& port, std::span<const std::uint8_t> bytes) noexcept {
  const int fd = static_cast<int>(port.native);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ActivePosixCalls().write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a lost request shows up as a time-out of the reply
    done += static_cast<std::size_t>(written);
  }
}

bool ReadSerialPortByte(const SerialHandle& port, std::uint8_t& byte) noexcept {
  const int fd = static_cast<int>(port.native);
  const PosixCalls& calls = ActivePosixCalls();
  const std::int64_t deadline = NowMs() + port.read_wait_ms;
  bool readable = false;  // poll has reported the line readable since the last read
  for (;;) {
    // Read first: with VMIN and VTIME 0 a read returns at once, so a byte
    // that is already waiting costs no poll. Most bytes of a reply are.
    const ssize_t got = calls.read(fd, &byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno != EINTR && errno != EAGAIN) return false;  // the device is gone
    if (got == 0 && readable) return false;                          // readable yet empty: end of file
    const std::int64_t left = deadline - NowMs();
    if (left < 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = calls.poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    readable = true;
  }
}

}  // namespace toblix
