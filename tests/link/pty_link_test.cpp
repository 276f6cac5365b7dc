// The simulator's link to its pty: it leads there while the simulator
// serves, goes before the pty closes however the simulator ends, replaces
// only a link, and is never taken from a simulator that took it over.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/device_commands.h"
#include "link/sim_fixture.h"

namespace toblix::testing {
namespace {

// Checks the symbolic link an endpoint places at a path, from Link to Stop, by looking at the file
// system from outside. The tests give the endpoint link_, a name in a temporary folder that is
// made before and removed after each test; the hang-up test uses the simulated encoder's own path
// and the library's port map instead. Reading the link back gives an empty text when the path is
// no link, so a comparison with the pty's path fails on a missing link as well as on a wrong one.
std::string LinkTarget(const std::string& path) {
  std::array<char, 256> target{};
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  return n < 0 ? "" : std::string(target.data(), static_cast<std::size_t>(n));
}

// lstat looks at the link itself and does not follow it, so a link whose pty is gone still counts
// as existing.
bool Exists(const std::string& path) {
  struct stat found {};
  return ::lstat(path.c_str(), &found) == 0;
}

class PtyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder = std::filesystem::temp_directory_path().string() + "/toblix-link-XXXXXX";
    // mkdtemp replaces the six X's in place, so the member takes its copy after the call.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    folder_ = folder;
    link_ = folder_ + "/encoder";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
  std::string link_;
};

TEST_F(PtyLink, LeadsToThePtyWhileItServesAndGoesAtStop) {
  sim::ProtocolServer server;
  sim::PtyEndpoint endpoint(server);
  ASSERT_TRUE(endpoint.Link(link_));
  EXPECT_EQ(LinkTarget(link_), endpoint.SlavePath());
  endpoint.Stop();
  EXPECT_FALSE(Exists(link_));
}

TEST_F(PtyLink, GoesBeforeThePtyClosesOnAHangUpAndTheNextOpenFindsNothing) {
  UnmapAllPorts();
  SimulatedEncoder encoder;
  MapPort(3, encoder.Path());
  // A default state keeps anything an earlier test left in it out of this one; port 3 is the
  // number mapped to the encoder above.
  CurrentLink() = LinkState{};
  CurrentLink().port_number = 3;
  encoder.server.QueueFault({sim::Fault::Kind::kHangUp, 0, 0});
  std::uint16_t word = 0;
  EXPECT_EQ(ReadVersionWord(word), kTimeout);
  // The library saw the line close, so the link had gone already.
  EXPECT_FALSE(Exists(encoder.Path()));
  // The second call finds no link to open, and the history stays at the one request of the first
  // call.
  EXPECT_EQ(ReadVersionWord(word), kPortOpenFailed);
  EXPECT_EQ(encoder.server.History().size(), 1U);
  EndCall(CurrentLink().port);
}

TEST_F(PtyLink, ReplacesALinkAKilledSimulatorLeftAndKeepsAnythingElse) {
  // The lambdas capture nothing, so a plain function pointer holds them; the path comes as an
  // argument.
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
    bool replaced;
  };
  const Case cases[] = {
      {"a link to a pty that is gone",
       [](const std::string& path) { ASSERT_EQ(::symlink("/dev/pts/999999", path.c_str()), 0); }, true},
      {"a link to a pty another program has now",  // the number reused: it exists
       [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); }, true},
      {"a file", [](const std::string& path) { std::ofstream(path) << "keep"; }, false},
      {"a folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(link_);
    sim::ProtocolServer server;
    sim::PtyEndpoint endpoint(server);
    // Cleared first, so that an EEXIST found below was set after this point and is not left over.
    errno = 0;
    const bool linked = endpoint.Link(link_);
    EXPECT_EQ(linked, c.replaced);
    if (c.replaced) {
      EXPECT_EQ(LinkTarget(link_), endpoint.SlavePath());
      endpoint.Stop();
      EXPECT_FALSE(Exists(link_));
    } else {
      EXPECT_EQ(errno, EEXIST);
      struct stat kept {};
      ASSERT_EQ(::lstat(link_.c_str(), &kept), 0);
      EXPECT_FALSE(S_ISLNK(kept.st_mode));
      if (S_ISREG(kept.st_mode)) {
        std::ostringstream text;
        text << std::ifstream(link_).rdbuf();
        EXPECT_EQ(text.str(), "keep");
      }
      endpoint.Stop();
      EXPECT_TRUE(Exists(link_)) << "the endpoint's stop took what it never made";
    }
    // The cases share one path, so what this one left has to go before the next makes its own
    // entry.
    std::filesystem::remove_all(link_);
  }
}

TEST_F(PtyLink, ALinkTakenOverByALaterSimulatorStaysWithIt) {
  sim::ProtocolServer first_server, second_server;
  sim::PtyEndpoint first(first_server);
  sim::PtyEndpoint second(second_server);
  ASSERT_TRUE(first.Link(link_));
  ASSERT_TRUE(second.Link(link_));
  EXPECT_EQ(LinkTarget(link_), second.SlavePath());
  // The first endpoint made a link under this name too, but it now leads to the second's pty.
  // Removing it by name alone would fail the next check.
  first.Stop();
  EXPECT_EQ(LinkTarget(link_), second.SlavePath());
  second.Stop();
  EXPECT_FALSE(Exists(link_));
}

}  // namespace
}  // namespace toblix::testing
