// Serves the protocol server on the master side of a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#if defined(__linux__)
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#endif

#include "simulator.h"
#include "wake_wait.h"

namespace toblix::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Ten bits per byte on the wire: start, eight data bits, stop.
Clock::duration ByteTime(int baud) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / baud));
}

#if defined(__linux__) && defined(TIOCGEXCL)
// How often the line is checked for an exclusive mode nobody holds.
constexpr auto kExclusiveCheckPeriod = std::chrono::milliseconds(150);

// True when /proc/locks lists a lock held (not waited for) on the file with
// this device and inode. Unreadable counts as held: nothing is cleared then.
bool SomeoneLocks(dev_t device, ino_t inode) {
  std::ifstream locks("/proc/locks");
  if (!locks) return true;
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4711 00:19:3 0 EOF"; a waiter's line has "->".
    std::istringstream fields(line);
    std::string field;
    bool waiter = false;
    while (fields >> field) {
      if (field == "->") waiter = true;
      unsigned major_id = 0;
      unsigned minor_id = 0;
      unsigned long long number = 0;
      char tail = 0;
      if (std::sscanf(field.c_str(), "%x:%x:%llu%c", &major_id, &minor_id, &number, &tail) != 3) continue;
      if (!waiter && major_id == major(device) && minor_id == minor(device) && number == inode) return true;
      break;
    }
  }
  return false;
}

// A real serial device drops its exclusive mode at its last close; a
// pseudo-terminal keeps it while the master is open, so a host killed while
// it held the port would lock every later non-root opener out. The library
// takes its flock before it sets the mode and clears the mode before it lets
// the flock go: the mode set with no lock on the device is left by a host
// that is gone, and is cleared. The lock itself is never taken here, so an
// opener never finds the port busy because of this check.
void DropAbandonedExclusiveMode(int slave) {
  int exclusive = 0;
  if (slave < 0 || ::ioctl(slave, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return;
  struct stat device {};
  if (::fstat(slave, &device) != 0 || SomeoneLocks(device.st_dev, device.st_ino)) return;
  ::ioctl(slave, TIOCNXCL);
  // A host that took the port in between has set the mode, or is about to:
  // give it back, or the next check clears it should that host be gone.
  if (SomeoneLocks(device.st_dev, device.st_ino)) ::ioctl(slave, TIOCEXCL);
}
#endif

}  // namespace

PtyEndpoint::PtyEndpoint(ProtocolServer& server, Options options) : server_(server), options_(options) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    std::perror("toblix-sim: pseudo-terminal");
    std::abort();
  }
  char name[128] = {};
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    std::perror("toblix-sim: ptsname");
    std::abort();
  }
  slave_path_ = name;
  // The endpoint holds the slave open itself: the line settings then last
  // between the library's opens, and the master never reads a hang-up while
  // no host has the port open. Raw from the start, so nothing is echoed.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (slave_ >= 0 && ::tcgetattr(slave_, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(slave_, TCSANOW, &settings);
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    std::perror("toblix-sim: pipe");
    std::abort();
  }
  thread_ = std::thread([this] { Serve(); });
}

PtyEndpoint::~PtyEndpoint() {
  Stop();
}

bool PtyEndpoint::Link(const std::string& link_path) {
  std::lock_guard lock(link_mutex_);
  // A link left by a simulator that was killed is replaced; anything else
  // at that path (a file, a folder, a device) is kept and refused.
  struct stat found {};
  if (::lstat(link_path.c_str(), &found) == 0) {
    if (!S_ISLNK(found.st_mode)) {
      errno = EEXIST;
      return false;
    }
    ::unlink(link_path.c_str());
  }
  if (::symlink(slave_path_.c_str(), link_path.c_str()) != 0) return false;
  link_path_ = link_path;
  return true;
}

void PtyEndpoint::RemoveLink() {
  std::lock_guard lock(link_mutex_);
  // Only while it still leads here: a simulator started later with the same
  // link has taken it over, and keeps it.
  if (!link_path_.empty()) {
    std::array<char, 256> target{};
    const ssize_t n = ::readlink(link_path_.c_str(), target.data(), target.size());
    if (n > 0 && std::string_view(target.data(), static_cast<std::size_t>(n)) == slave_path_)
      ::unlink(link_path_.c_str());
  }
  link_path_.clear();
}

void PtyEndpoint::Stop() {
  RemoveLink();
  StopServing(thread_, wake_[1], {&master_, &slave_, &wake_[0], &wake_[1]});
}

// Waits until deadline, or until Stop; false when stopped.
bool PtyEndpoint::SleepUntil(Clock::time_point deadline) {
  // ppoll waits to the nanosecond: a byte time at 57600 baud is 174 us, so
  // whole milliseconds would put every paced reply late.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    pollfd wake{wake_[0], POLLIN, 0};
    if (::ppoll(&wake, 1, &wait, nullptr) > 0) return false;
  }
}

bool PtyEndpoint::Send(const std::vector<std::uint8_t>& bytes) {
  if (options_.baud <= 0) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Each byte leaves at its absolute deadline, so sleep overshoot does not add up.
  const auto byte_time = ByteTime(options_.baud);
  out_clock_ = std::max(out_clock_, Clock::now());
  for (std::uint8_t byte : bytes) {
    out_clock_ += byte_time;
    if (!SleepUntil(out_clock_)) return false;
    if (::write(master_, &byte, 1) != 1) return false;
  }
  return true;
}

void PtyEndpoint::Serve() {
  std::array<std::uint8_t, 512> buffer{};
#if defined(__linux__) && defined(TIOCGEXCL)
  auto next_check = Clock::now();
#endif
  for (;;) {
    short revents = 0;
#if defined(__linux__) && defined(TIOCGEXCL)
    if (Clock::now() >= next_check) {
      DropAbandonedExclusiveMode(slave_);
      next_check = Clock::now() + kExclusiveCheckPeriod;
    }
    const auto until_check = std::chrono::ceil<std::chrono::milliseconds>(next_check - Clock::now()).count();
    const WakeWait waited = WaitOrWake(master_, wake_[0], &revents, static_cast<int>(std::max<long long>(until_check, 0)));
    if (waited == WakeWait::kTimedOut) continue;
    if (waited != WakeWait::kReady) return;
#else
    if (WaitOrWake(master_, wake_[0], &revents) != WakeWait::kReady) return;
#endif
    if ((revents & POLLIN) == 0) {
      // Nothing to read but an error or hang-up: wait a little rather than spin.
      if (!SleepUntil(Clock::now() + std::chrono::milliseconds(5))) return;
      continue;
    }
    const ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n <= 0) continue;
    if (options_.baud > 0) {
      // The last byte read could have arrived no earlier than this.
      in_clock_ = std::max(in_clock_, Clock::now() - ByteTime(options_.baud)) +
                  ByteTime(options_.baud) * static_cast<int>(n);
    }
    const auto replies = server_.Feed(std::span(buffer.data(), static_cast<std::size_t>(n)));
    for (const Reply& reply : replies) {
      if (options_.baud > 0 && !SleepUntil(in_clock_)) return;
      if (reply.delay_ms > 0 && !SleepUntil(Clock::now() + std::chrono::milliseconds(reply.delay_ms))) return;
      if (reply.hang_up) {
        // The encoder is gone: its link, then both sides of the line.
        RemoveLink();
        ::close(master_);
        ::close(slave_);
        master_ = slave_ = -1;
        return;
      }
      if (!Send(reply.bytes)) return;
    }
#if !(defined(__linux__) && defined(TIOCGEXCL))
    // Without a way to see who holds the line, a host killed mid-exchange
    // would leave it exclusive for good: clear the mode after every exchange.
    ::ioctl(slave_, TIOCNXCL);
#endif
  }
}

}  // namespace toblix::sim
