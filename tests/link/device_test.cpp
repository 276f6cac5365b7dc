// The device commands and the port scan through the simulated encoder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>

#include "link/device_commands.h"
#include "link/frame.h"
#include "ports/posix_calls.h"
#include "link/sim_fixture.h"

namespace toblix::testing {
namespace {

class Device : public SimFixture {};

TEST_F(Device, LinkEncoderFindsTheFirstPortAloneAndReadsTheVersion) {
  char version[16];
  std::memset(version, 0x55, sizeof version);
  CurrentLink() = LinkState{};
  EXPECT_EQ(LinkToEncoder(10, kPort, version), kPort);
  EXPECT_STREQ(version, "57EN1.01");
  EXPECT_EQ(version[9], 0x55) << "written past the version text";
  EXPECT_EQ(CurrentLink().port_number, kPort);
  EXPECT_EQ(CurrentLink().baud_rate, 57600);
  // The probe carries two bytes; then end of operation and the version request.
  const auto history = Server().History();
  ASSERT_EQ(history.size(), 3U);
  EXPECT_EQ(history[0].command, kCommandVersion);
  EXPECT_EQ(history[0].payload.size(), 2U);
  EXPECT_EQ(history[1].command, kCommandEndOperation);
  EXPECT_EQ(history[1].payload, std::vector<std::uint8_t>{1});
  EXPECT_EQ(history[2].command, kCommandVersion);
  EXPECT_TRUE(history[2].payload.empty());
}

TEST_F(Device, AnEncoderThatLeavesTheProbeUnansweredIsNotFound) {
  Server().QueueFault({sim::Fault::Kind::kNoReply, 0, 0});  // the probe gets no answer...
  char version[16] = "untouched";
  EXPECT_EQ(LinkToEncoder(1, kPort, version), -1);
  EXPECT_STREQ(version, "untouched");
  EXPECT_EQ(CurrentLink().port_number, 1) << "a failed scan leaves port 1";
}

// The requests as they leave the library, byte for byte.
TEST_F(Device, RequestsOnTheWire) {
  using Bytes = std::vector<std::uint8_t>;
  std::uint16_t word = 0;
  ASSERT_EQ(ReadVersionWord(word), kOk);
  EXPECT_EQ(Server().ReceivedBytes(), (Bytes{0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8D, 0x00, 0x25, 0x3E, 0x7E}));
  Server().ClearHistory();
  ASSERT_EQ(EndOperation(1), kOk);
  EXPECT_EQ(Server().ReceivedBytes(),
            (Bytes{0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8C, 0x01, 0x01, 0x8A, 0x55, 0x7E}));
  Server().ClearHistory();
  ASSERT_EQ(EndOperation(0x7D), kOk);
  const Bytes stuffed = Server().ReceivedBytes();
  ASSERT_GE(stuffed.size(), 9U);
  EXPECT_EQ(Bytes(stuffed.begin() + 5, stuffed.begin() + 9), (Bytes{0x8C, 0x01, 0x7D, 0x5D}))
      << "a payload byte 7D goes as 7D 5D";
}

TEST_F(Device, AFoundEncoderWhoseVersionReadFailsStillCounts) {
  // The probe is the first version request, the version read the second.
  Server().QueueFault({sim::Fault::Kind::kDelay, 0, kCommandVersion});
  Server().QueueFault({sim::Fault::Kind::kStatus, 146, kCommandVersion});
  char version[16] = "untouched";
  EXPECT_EQ(LinkToEncoder(1, kPort, version), kPort);
  EXPECT_STREQ(version, "untouched");
  EXPECT_EQ(CurrentLink().port_number, kPort);
}

TEST(Scan, PortsAreProbedFirstPortThenOneUpToTheBound) {
  UnmapAllPorts();
  std::map<int, std::unique_ptr<SimulatedEncoder>> silent;
  for (int port : {1, 2, 3, 4, 7}) {
    silent[port] = std::make_unique<SimulatedEncoder>();
    silent[port]->server.SetSilent(true);
    MapPort(port, silent[port]->Path());
  }
  CurrentLink() = LinkState{};
  char version[16] = "untouched";
  EXPECT_EQ(LinkToEncoder(5, 2, version), -1);
  EXPECT_STREQ(version, "untouched");
  EXPECT_EQ(CurrentLink().port_number, 1);
  // Port 2 is the first port and lies in the range: it is probed twice.
  const std::map<int, std::size_t> expected{{1, 1}, {2, 2}, {3, 1}, {4, 1}, {7, 0}};
  for (const auto& [port, probes] : expected) {
    EXPECT_EQ(silent[port]->server.History().size(), probes) << "port " << port;
  }
}

// The order of the opens across ports: the first port, then 1 up to the
// bound less one. Each port leads to a path of its own that does not open.
TEST(Scan, TheOrderOfTheOpensAcrossPorts) {
  UnmapAllPorts();
  for (int port = 1; port <= 6; ++port) MapPort(port, "/nonexistent/toblix-port-" + std::to_string(port));
  static std::vector<std::string> opened;
  opened.clear();
  ScopedPosixCalls calls;
  calls->open = [](const char* path, int flags) noexcept {
    opened.emplace_back(path);
    return SystemPosixCalls().open(path, flags);
  };
  CurrentLink() = LinkState{};
  char version[16] = "untouched";
  EXPECT_EQ(LinkToEncoder(5, 3, version), -1);
  std::vector<std::string> expected;
  for (int port : {3, 1, 2, 3, 4}) expected.push_back("/nonexistent/toblix-port-" + std::to_string(port));
  EXPECT_EQ(opened, expected);
}

// Time-outs are behaviour: a silent port during the scan is given up after
// about 0.2 s, a silent encoder in any other exchange after about 4 s.
TEST(Timeouts, ASilentPortInTheScanAndASilentEncoderOtherwise) {
  UnmapAllPorts();
  SimulatedEncoder silent;
  silent.server.SetSilent(true);
  MapPort(3, silent.Path());
  CurrentLink() = LinkState{};
  char version[16] = {};
  const auto seconds_of = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // One probe of port 3 (port 1, the only other one, maps to nothing).
  const double scan = seconds_of([&] { EXPECT_EQ(LinkToEncoder(1, 3, version), -1); });
  EXPECT_GE(scan, 0.150);
  EXPECT_LE(scan, 0.400);
  CurrentLink().port_number = 3;
  std::uint16_t word = 0;
  const double normal = seconds_of([&] { EXPECT_EQ(ReadVersionWord(word), kTimeout); });
  EXPECT_GE(normal, 3.5);
  EXPECT_LE(normal, 6.0);
}

TEST(Scan, BoundOneStillProbesPortOne) {
  UnmapAllPorts();
  SimulatedEncoder encoder;
  MapPort(1, encoder.Path());
  CurrentLink() = LinkState{};
  char version[16] = {};
  EXPECT_EQ(LinkToEncoder(1, 9, version), 1);
  EXPECT_STREQ(version, "57EN1.01");
}

TEST(Scan, AnEncoderFurtherOnIsFoundPastPortsThatDoNotOpen) {
  UnmapAllPorts();
  SimulatedEncoder encoder;
  encoder.server.SetVersionWord(0x8203);
  MapPort(6, encoder.Path());
  MapPort(2, "/nonexistent/toblix-port");
  CurrentLink() = LinkState{};
  char version[16] = {};
  EXPECT_EQ(LinkToEncoder(8, 30, version), 6);
  EXPECT_STREQ(version, "57DR5.15");
  EXPECT_EQ(CurrentLink().port_number, 6);
}

TEST(VersionText, TypeCodeAndNumberFromTheWord) {
  const struct {
    std::uint16_t word;
    const char* text;
  } cases[] = {{0x0065, "57EN1.01"},
               {0x8203, "57DR5.15"},
               {0xC000, "57UD0.00"},
               {0x4001, "57UD0.01"},
               {0x3FFF, "57EN163.83"}};
  for (const auto& c : cases) {
    char text[kVersionTextBytes] = {};
    FormatEquipmentVersion(c.word, 57600, text);
    EXPECT_STREQ(text, c.text) << std::hex << c.word;
  }
  char text[kVersionTextBytes] = {};
  FormatEquipmentVersion(0x0065, 9600, text);
  EXPECT_STREQ(text, "96EN1.01");
}

// What the version read gives for each kind of reply.
TEST_F(Device, VersionReadAgainstEveryReplyFault) {
  using Kind = sim::Fault::Kind;
  const struct {
    const char* name;
    sim::Fault fault;
    ResultCode expected;
  } cases[] = {
      {"status 146", {Kind::kStatus, 146, 0}, 253},
      {"unlisted status", {Kind::kStatus, 77, 0}, 6},
      {"length 3", {Kind::kPayload, 3, 0}, 239},
      {"length byte 2, one byte came", {Kind::kShortReply, 1, 0}, 239},
      {"length byte 2, none came", {Kind::kShortReply, 0, 0}, 239},
      {"no reply", {Kind::kNoReply, 0, 0}, 253},
      {"wrong check", {Kind::kWrongCheck, 0, 0}, 240},
      {"bad header", {Kind::kBadHeader, 0, 0}, 235},
      {"noise first", {Kind::kNoise, 40, 0}, 0},
      // A line that keeps talking without a reply frame: the wait ends, it
      // does not last for as long as the line talks.
      {"noise past what one reply may bring", {Kind::kNoise, 3000, 0}, 235},
      {"cut reply", {Kind::kCutReply, 0, 0}, 253},
      {"lone escape", {Kind::kLoneEscape, 0, 0}, 240},
      {"oversize", {Kind::kOversize, 0, 0}, 235},
      {"late but within the time-out", {Kind::kDelay, 300, 0}, 0},
  };
  for (const auto& c : cases) {
    Server().QueueFault(c.fault);
    std::uint16_t word = 0;
    EXPECT_EQ(ReadVersionWord(word), c.expected) << c.name;
    if (c.expected == kOk) {
      EXPECT_EQ(word, sim::kDefaultVersionWord) << c.name;
    }
    // The next exchange is clean again: nothing of a bad reply is left over.
    EXPECT_EQ(ReadVersionWord(word), kOk) << "after " << c.name;
  }
}

TEST_F(Device, EndOperationCodes) {
  EXPECT_EQ(EndOperation(1), kOk);
  Server().QueueFault({sim::Fault::Kind::kPayload, 1, 0});
  EXPECT_EQ(EndOperation(1), 239);
  Server().QueueFault({sim::Fault::Kind::kStatus, 9, 0});
  EXPECT_EQ(EndOperation(1), 4);
  Server().QueueFault({sim::Fault::Kind::kNoReply, 0, 0});
  EXPECT_EQ(EndOperation(1), 4);
  MapPort(kPort, "");
  EXPECT_EQ(EndOperation(1), -1);
}

TEST_F(Device, PortsThatDoNotMapOrOpenGiveTwo) {
  std::uint16_t word = 0;
  for (int port : {0, -1, -2147483647 - 1, 65}) {
    CurrentLink().port_number = port;
    EXPECT_EQ(ReadVersionWord(word), 2) << "port " << port;
  }
  CurrentLink().port_number = kPort;
  MapPort(kPort, "/nonexistent/toblix-port");
  EXPECT_EQ(ReadVersionWord(word), 2);
  MapPort(kPort, "/dev/null");  // opens, but is no serial line
  EXPECT_EQ(ReadVersionWord(word), 2);
  MapPort(kPort, encoder_->Path());  // the mapping is read afresh at every open
  EXPECT_EQ(ReadVersionWord(word), kOk);
}

// Runs f in a child process and gives its exit status.
template <typename F>
int InChild(F f) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(f());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Device, APortHeldByOneProcessIsRefusedToAnother) {
  ASSERT_EQ(OpenPort(CurrentLink().port, kPort, CurrentLink().baud_rate), kOk);
  EXPECT_EQ(InChild([] { return OpenPort(CurrentLink().port, kPort, CurrentLink().baud_rate); }), 2);
  ClosePort(CurrentLink().port);
  EXPECT_EQ(InChild([] {
              const ResultCode opened = OpenPort(CurrentLink().port, kPort, CurrentLink().baud_rate);
              ClosePort(CurrentLink().port);
              return opened;
            }),
            0);
}

// The user nobody opening the simulator's port, for the tests of the exclusive
// mode (which does not stop root).
class UnprivilegedOpen : public Device {
 protected:
  void SetUp() override {
    Device::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to the user nobody";
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "setpriv (util-linux) is missing";
    ASSERT_EQ(::chmod(encoder_->Path().c_str(), 0666), 0);
  }

  bool OpensForNobody() const {
    const std::string command =
        "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'exec 3<>" + encoder_->Path() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  // Tries every 50 ms for up to five seconds.
  bool OpensForNobodySoon() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      if (OpensForNobody()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

TEST_F(UnprivilegedOpen, AClosedPortOpensAgain) {
  std::uint16_t word = 0;
  ASSERT_EQ(ReadVersionWord(word), kOk);  // opens, locks and closes the port
  EXPECT_TRUE(OpensForNobody()) << "the exclusive mode outlived the close";
}

TEST_F(UnprivilegedOpen, APortWhoseHolderWasKilledOpensAgain) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (OpenPort(CurrentLink().port, kPort, CurrentLink().baud_rate) != kOk) ::_exit(1);
    ::kill(::getpid(), SIGKILL);  // dies holding the port: ClosePort never runs
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child did not get the port";
  EXPECT_TRUE(OpensForNobodySoon()) << "the exclusive mode outlived its holder";
  std::uint16_t word = 0;
  EXPECT_EQ(ReadVersionWord(word), kOk);
}

TEST_F(UnprivilegedOpen, ALiveHolderKeepsThePortExclusive) {
  const int holder = ::open(encoder_->Path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  // Well over the simulator's checks of the line, which must leave it alone.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  int refused = 0;
  while (std::chrono::steady_clock::now() < until) {
    EXPECT_FALSE(OpensForNobody()) << "the exclusive mode was taken from a live holder";
    ++refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(refused, 5);
  int exclusive = 0;
  ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_NE(exclusive, 0);
  ::close(holder);  // the lock goes, the mode stays: as a killed holder leaves it
  EXPECT_TRUE(OpensForNobodySoon()) << "the exclusive mode outlived its holder";
}

}  // namespace
}  // namespace toblix::testing
