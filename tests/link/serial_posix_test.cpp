// The POSIX serial backend when its own system calls fail: each case replaces
// entries of the system-call table, and everything else still runs against
// the simulated encoder on its pseudo-terminal.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "link/device_commands.h"
#include "link/frame.h"
#include "ports/posix_calls.h"
#include "link/sim_fixture.h"

namespace toblix::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
const Bytes kVersionRequest{0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8D, 0x00, 0x25, 0x3E, 0x7E};

// What the fakes saw; the table holds plain function pointers, so they
// report here.
struct Seen {
  std::set<int> opened;
  std::set<int> closed;
  int reads = 0;
  int writes = 0;
  int polls = 0;
};
Seen seen;

int Fail(int error) noexcept {
  errno = error;
  return -1;
}

int RecordingOpen(const char* path, int flags) noexcept {
  const int fd = SystemPosixCalls().open(path, flags);
  if (fd >= 0) seen.opened.insert(fd);
  return fd;
}
int RecordingClose(int fd) noexcept {
  seen.closed.insert(fd);
  return SystemPosixCalls().close(fd);
}

template <unsigned long kRequest, int kErrno>
int FailIoctl(int fd, unsigned long request, void* argument) noexcept {
  if (request == kRequest) return Fail(kErrno);
  return SystemPosixCalls().ioctl(fd, request, argument);
}
template <int kCommand>
int FailFcntl(int fd, int command, int argument) noexcept {
  if (command == kCommand) return Fail(EIO);
  return SystemPosixCalls().fcntl(fd, command, argument);
}

class SerialPosix : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    seen = Seen{};
    calls_->open = RecordingOpen;
    calls_->close = RecordingClose;
  }
  void TearDown() override {
    SimFixture::TearDown();  // closes the port through the fakes, then they go
  }
  ScopedPosixCalls calls_;
};

// Every refusal while opening: the code, no descriptor left open, nothing
// held, and the next open (with the platform's calls) succeeds, so no lock
// was left behind either.
TEST_F(SerialPosix, EachRefusalWhileOpening) {
  const struct {
    const char* name;
    void (*inject)(PosixCalls&);
    ResultCode expected;
  } cases[] = {
      {"open", [](PosixCalls& c) { c.open = [](const char*, int) noexcept { return Fail(EACCES); }; }, 2},
      {"flock", [](PosixCalls& c) { c.flock = [](int, int) noexcept { return Fail(EWOULDBLOCK); }; }, 2},
      {"exclusive mode", [](PosixCalls& c) { c.ioctl = FailIoctl<TIOCEXCL, EPERM>; }, 2},
      {"tcgetattr", [](PosixCalls& c) { c.tcgetattr = [](int, termios*) noexcept { return Fail(EIO); }; }, 2},
      {"tcsetattr",
       [](PosixCalls& c) { c.tcsetattr = [](int, int, const termios*) noexcept { return Fail(EINVAL); }; },
       252},
      {"reading the flags", [](PosixCalls& c) { c.fcntl = FailFcntl<F_GETFL>; }, 252},
      {"setting the flags", [](PosixCalls& c) { c.fcntl = FailFcntl<F_SETFL>; }, 252},
  };
  for (const auto& c : cases) {
    {
      ScopedPosixCalls scoped;
      c.inject(ActivePosixCalls());
      seen = Seen{};
      EXPECT_EQ(OpenPort(CurrentLink().port, kPort, CurrentLink().baud_rate), c.expected) << c.name;
      EXPECT_FALSE(CurrentLink().port.IsOpen()) << c.name;
      EXPECT_EQ(seen.closed, seen.opened) << c.name << ": a descriptor was left open";
    }
    std::uint16_t word = 0;
    EXPECT_EQ(ReadVersionWord(word), kOk) << "after " << c.name;
  }
}

// A host without standard input (a service, a GUI program) gets descriptor 0
// for the port: it is a descriptor like any other.
TEST_F(SerialPosix, DescriptorZeroIsAPortLikeAnyOther) {
  static int saved_input = -1;
  saved_input = ::dup(0);
  ASSERT_GE(saved_input, 0);
  calls_->open = [](const char* path, int flags) noexcept {
    const int fd = SystemPosixCalls().open(path, flags);
    if (fd < 0 || ::dup2(fd, 0) != 0) return fd;
    SystemPosixCalls().close(fd);
    return 0;
  };
  std::uint16_t word = 0;
  EXPECT_EQ(ReadVersionWord(word), kOk);
  EXPECT_EQ(word, sim::kDefaultVersionWord);
  ASSERT_EQ(::dup2(saved_input, 0), 0);
  ::close(saved_input);
}

// A device without the exclusive mode (not a tty, or a driver that lacks it)
// is still used; flock alone keeps it to one process.
TEST_F(SerialPosix, AnExclusiveModeTheDeviceLacksIsNoFailure) {
  for (auto fake : {FailIoctl<TIOCEXCL, EINVAL>, FailIoctl<TIOCEXCL, ENOTTY>}) {
    calls_->ioctl = fake;
    std::uint16_t word = 0;
    EXPECT_EQ(ReadVersionWord(word), kOk);
  }
}

// Settings that leave the line raw: what the open hands to tcsetattr, and
// the pending input it discards.
TEST_F(SerialPosix, TheLineIsRawEightNoneOneWithoutFlowControl) {
  static termios applied{};
  static int flushed = -1;
  calls_->tcsetattr = [](int fd, int when, const termios* settings) noexcept {
    applied = *settings;
    return SystemPosixCalls().tcsetattr(fd, when, settings);
  };
  calls_->tcflush = [](int fd, int queue) noexcept {
    flushed = queue;
    return SystemPosixCalls().tcflush(fd, queue);
  };
  // The rates the link state may hold; any other gives 57600.
  const std::pair<std::int32_t, speed_t> rates[] = {{9600, B9600},   {19200, B19200},   {38400, B38400},
                                                    {57600, B57600}, {115200, B115200}, {12345, B57600}};
  for (const auto& [baud, speed] : rates) {
    CurrentLink().baud_rate = baud;
    applied = termios{};
    flushed = -1;
    ASSERT_EQ(OpenPort(CurrentLink().port, kPort, CurrentLink().baud_rate), kOk) << baud;
    ClosePort(CurrentLink().port);
    EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(applied.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0U);
    EXPECT_NE(applied.c_cflag & CREAD, 0U);
    EXPECT_NE(applied.c_cflag & CLOCAL, 0U);
    EXPECT_EQ(applied.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0U);
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG), 0U);
    EXPECT_EQ(applied.c_oflag & OPOST, 0U);
    EXPECT_EQ(cfgetospeed(&applied), speed) << baud;
    EXPECT_EQ(cfgetispeed(&applied), speed) << baud;
    EXPECT_EQ(flushed, TCIFLUSH);
  }
}

// Without an open port nothing is written and nothing read.
TEST_F(SerialPosix, AClosedPortWritesAndReadsNothing) {
  calls_->write = [](int, const void*, std::size_t) noexcept -> ssize_t {
    ++seen.writes;
    return -1;
  };
  calls_->read = [](int, void*, std::size_t) noexcept -> ssize_t {
    ++seen.reads;
    return -1;
  };
  ClosePort(CurrentLink().port);
  WritePort(CurrentLink().port, kVersionRequest);
  std::uint8_t byte = 0;
  EXPECT_FALSE(ReadPortByte(CurrentLink().port, byte));
  EXPECT_EQ(seen.writes, 0);
  EXPECT_EQ(seen.reads, 0);
}

// The close clears the exclusive mode before it closes the descriptor.
TEST_F(SerialPosix, TheCloseClearsTheExclusiveModeFirst) {
  static std::vector<std::string> order;
  order.clear();
  calls_->ioctl = [](int fd, unsigned long request, void* argument) noexcept {
    if (request == TIOCNXCL) order.emplace_back("clear");
    return SystemPosixCalls().ioctl(fd, request, argument);
  };
  calls_->close = [](int fd) noexcept {
    order.emplace_back("close");
    return SystemPosixCalls().close(fd);
  };
  ASSERT_EQ(OpenPort(CurrentLink().port, kPort, CurrentLink().baud_rate), kOk);
  ClosePort(CurrentLink().port);
  EXPECT_EQ(order, (std::vector<std::string>{"clear", "close"}));
  EXPECT_FALSE(CurrentLink().port.IsOpen());
}

// Writes: a write cut short or interrupted goes on with the rest; a failed
// one gives up at once, and the request is lost (the reply then times out).
TEST_F(SerialPosix, WritesThatAreCutShortOrInterrupted) {
  const struct {
    const char* name;
    ssize_t (*write)(int, const void*, std::size_t) noexcept;
    Bytes received;
    int writes;
  } cases[] = {
      {"three bytes at a time",
       [](int fd, const void* buffer, std::size_t count) noexcept {
         ++seen.writes;
         return SystemPosixCalls().write(fd, buffer, count < 3 ? count : 3);
       },
       kVersionRequest, 4},
      {"interrupted first",
       [](int fd, const void* buffer, std::size_t count) noexcept -> ssize_t {
         if (++seen.writes == 1) return Fail(EINTR);
         return SystemPosixCalls().write(fd, buffer, count);
       },
       kVersionRequest, 2},
      {"refused",
       [](int, const void*, std::size_t) noexcept -> ssize_t {
         ++seen.writes;
         return Fail(EIO);
       },
       {},
       1},
      {"nothing written",
       [](int, const void*, std::size_t) noexcept -> ssize_t {
         ++seen.writes;
         return 0;
       },
       {},
       1},
  };
  for (const auto& c : cases) {
    Server().ClearHistory();
    seen.writes = 0;
    ASSERT_EQ(OpenPort(CurrentLink().port, kPort, CurrentLink().baud_rate), kOk);
    SetScanTimeouts(CurrentLink().port);  // a lost request times out in 0.2 s
    calls_->write = c.write;
    WritePort(CurrentLink().port, kVersionRequest);
    calls_->write = SystemPosixCalls().write;
    EncoderFrame reply;
    EXPECT_EQ(ReceiveFrame(reply), c.received.empty() ? 253 : kOk) << c.name;
    ClosePort(CurrentLink().port);
    EXPECT_EQ(seen.writes, c.writes) << c.name;
    EXPECT_EQ(Server().ReceivedBytes(), c.received) << c.name;
  }
}

// Reads that are interrupted or find nothing yet go on; the byte still comes.
TEST_F(SerialPosix, ReadsAndPollsThatAreInterruptedGoOn) {
  const struct {
    const char* name;
    void (*inject)(PosixCalls&);
  } cases[] = {
      {"read interrupted, then nothing yet, by turns",
       [](PosixCalls& c) {
         c.read = [](int fd, void* buffer, std::size_t count) noexcept -> ssize_t {
           switch (++seen.reads % 3) {
             case 1: return Fail(EINTR);
             case 2: return Fail(EAGAIN);
             default: return SystemPosixCalls().read(fd, buffer, count);
           }
         };
       }},
      {"poll interrupted every other time",
       [](PosixCalls& c) {
         c.read = [](int fd, void* buffer, std::size_t count) noexcept -> ssize_t {
           // Always a poll before the byte: nothing yet at the first try.
           if (++seen.reads % 2 == 1) return Fail(EAGAIN);
           return SystemPosixCalls().read(fd, buffer, count);
         };
         c.poll = [](pollfd* fds, nfds_t count, int timeout_ms) noexcept {
           if (++seen.polls % 2 == 1) return Fail(EINTR);
           return SystemPosixCalls().poll(fds, count, timeout_ms);
         };
       }},
  };
  for (const auto& c : cases) {
    ScopedPosixCalls scoped;
    c.inject(ActivePosixCalls());
    seen.reads = seen.polls = 0;
    std::uint16_t word = 0;
    EXPECT_EQ(ReadVersionWord(word), kOk) << c.name;
    EXPECT_EQ(word, sim::kDefaultVersionWord) << c.name;
    EXPECT_GT(seen.reads, 12) << c.name << ": the fake was not used";
  }
}

// Reads that fail for good end the reply at once, without waiting out the
// time-out (a vanished device, an end of file, a failed poll); a line that
// polls readable but never yields a byte ends at the deadline.
TEST_F(SerialPosix, ReadsThatFailForGood) {
  const struct {
    const char* name;
    void (*inject)(PosixCalls&);
    int most_reads;
  } cases[] = {
      {"device gone",
       [](PosixCalls& c) {
         c.read = [](int, void*, std::size_t) noexcept -> ssize_t {
           ++seen.reads;
           return Fail(EIO);
         };
       },
       1},
      {"end of file",
       [](PosixCalls& c) {
         c.read = [](int, void*, std::size_t) noexcept -> ssize_t {
           ++seen.reads;
           return 0;
         };
         c.poll = [](pollfd*, nfds_t, int) noexcept { return 1; };
       },
       2},
      {"poll fails",
       [](PosixCalls& c) {
         c.read = [](int, void*, std::size_t) noexcept -> ssize_t {
           ++seen.reads;
           return Fail(EAGAIN);
         };
         c.poll = [](pollfd*, nfds_t, int) noexcept { return Fail(EBADF); };
       },
       1},
      {"readable but empty until the deadline",
       [](PosixCalls& c) {
         c.read = [](int, void*, std::size_t) noexcept -> ssize_t {
           ++seen.reads;
           return Fail(EAGAIN);
         };
         c.poll = [](pollfd*, nfds_t, int) noexcept { return 1; };
       },
       1 << 30},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(OpenPort(CurrentLink().port, kPort, CurrentLink().baud_rate), kOk);
    SetScanTimeouts(CurrentLink().port);  // 0.2 s a byte
    ScopedPosixCalls scoped;
    c.inject(ActivePosixCalls());
    seen.reads = 0;
    std::uint8_t byte = 0;
    EXPECT_FALSE(ReadPortByte(CurrentLink().port, byte)) << c.name;
    EXPECT_GE(seen.reads, 1) << c.name;
    EXPECT_LE(seen.reads, c.most_reads) << c.name;
    ClosePort(CurrentLink().port);
  }
}

// Without a mapping, port n is the n-th serial node in Wine's order: ttyS0
// up to the first missing one, then ttyUSB0.., then ttyACM0..
TEST_F(SerialPosix, AutomaticNumberingFollowsTheNodesThatExist) {
  calls_->stat = [](const char* path, struct stat* info) noexcept {
    static const std::set<std::string> present{"/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS3",
                                               "/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyACM1"};
    if (present.count(path) == 0) return Fail(ENOENT);
    *info = {};
    return 0;
  };
  const struct {
    int port;
    const char* path;  // nullptr: no device
  } cases[] = {{1, "/dev/ttyS0"},   {2, "/dev/ttyS1"}, {3, "/dev/ttyUSB0"}, {4, "/dev/ttyACM0"},
               {5, "/dev/ttyACM1"}, {6, nullptr},      {0, nullptr},        {-1, nullptr}};
  std::array<char, 64> room{};
  EXPECT_FALSE(PortDevicePath(1, std::span<char>(room).first(0))) << "no room at all";
  EXPECT_FALSE(PortDevicePath(1, std::span<char>(room).first(10))) << "a room too small for a device path";
  MapPort(7, std::string(70, 'x'));
  EXPECT_FALSE(PortDevicePath(7, room)) << "a mapping longer than the room";
  for (const auto& c : cases) {
    if (c.port > 0) ::unsetenv(("TOBLIX_COM" + std::to_string(c.port)).c_str());
    std::array<char, 64> path{};
    ASSERT_EQ(PortDevicePath(c.port, path), c.path != nullptr) << "port " << c.port;
    if (c.path != nullptr) {
      EXPECT_STREQ(path.data(), c.path) << "port " << c.port;
    }
  }
  UnmapAllPorts();
}

}  // namespace
}  // namespace toblix::testing
