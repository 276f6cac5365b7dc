// Names resolved through a resolver of the test's own: a child process in
// network and mount namespaces of its own, whose loopback carries a DNS
// server that answers one name and drops every other query, and whose
// /etc/resolv.conf, /etc/nsswitch.conf and /etc/hosts lead there alone. No
// query leaves the namespace.
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "link/device_commands.h"
#include "network_fixture.h"

namespace toblix::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSkipped = 77;
constexpr const char* kAnsweredName = "encoder.test";

// Exits the child with a reason on the pipe.
[[noreturn]] void Leave(int pipe, int status, const std::string& why) {
  const std::string line = why + "\n";
  [[maybe_unused]] const ssize_t written = ::write(pipe, line.data(), line.size());
  ::_exit(status);
}

bool BringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) ::close(fd);
  return up;
}

bool BindOver(const std::string& file, const char* target) {
  return ::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

// The queried name of a DNS query ("encoder.test"), its type and where the
// question ends; false for anything else.
bool Question(const Bytes& query, std::string& name, int& type, std::size_t& end) {
  std::size_t at = 12;
  name.clear();
  while (at < query.size() && query[at] != 0) {
    const std::size_t length = query[at++];
    if (length > 63 || at + length > query.size()) return false;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(query.data() + at), length);
    at += length;
  }
  if (at + 5 > query.size()) return false;
  type = (query[at + 1] << 8) | query[at + 2];
  end = at + 5;
  return true;
}

// A DNS server on 127.0.0.1:53: kAnsweredName has 127.0.0.1 (and no IPv6
// address); every other query is dropped, as by a server that is down.
class DroppingResolver {
 public:
  bool Start() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  ~DroppingResolver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int dropped = 0;

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      Bytes query(512);
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      const ssize_t got = ::recvfrom(fd_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                     &from_length);
      if (got < 12) continue;
      query.resize(static_cast<std::size_t>(got));
      std::string name;
      int type = 0;
      std::size_t end = 0;
      if (!Question(query, name, type, end) || name != kAnsweredName) {
        ++dropped;
        continue;
      }
      const bool a = type == 1;
      Bytes answer(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(end));
      answer[2] = 0x81;  // a response, recursion desired and available, no error
      answer[3] = 0x80;
      answer[6] = 0;
      answer[7] = a ? 1 : 0;
      answer[8] = answer[9] = answer[10] = answer[11] = 0;
      if (a) answer.insert(answer.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1});
      ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The child's whole run: namespaces, resolver, then the checks.
[[noreturn]] void ResolveInNamespaces(int pipe) {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
    Leave(pipe, kSkipped, std::string("no namespaces of our own here: ") + std::strerror(errno));
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !BringLoopbackUp()) {
    Leave(pipe, kSkipped, "cannot make the namespaces private or bring their loopback up");
  }
  char directory[] = "/tmp/toblix-resolver-XXXXXX";
  if (::mkdtemp(directory) == nullptr) Leave(pipe, 1, "no scratch directory");
  const std::string dir = directory;
  // Two tries of 5 s each: what the resolver alone would make a caller wait.
  std::ofstream(dir + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
  std::ofstream(dir + "/nsswitch.conf") << "hosts: files dns\n";
  std::ofstream(dir + "/hosts") << "127.0.0.1 localhost\n";
  if (!BindOver(dir + "/resolv.conf", "/etc/resolv.conf") || !BindOver(dir + "/nsswitch.conf", "/etc/nsswitch.conf") ||
      !BindOver(dir + "/hosts", "/etc/hosts")) {
    Leave(pipe, kSkipped, std::string("cannot bind our resolver's files over /etc: ") + std::strerror(errno));
  }
  DroppingResolver resolver;
  if (!resolver.Start()) Leave(pipe, 1, "the resolver cannot listen on 127.0.0.1:53");

  SimulatedEncoder encoder;
  sim::TcpEndpoint listener(encoder.Path(), {"127.0.0.1", 0, false});
  if (!listener.Start()) Leave(pipe, 1, "the simulator's listener: " + listener.Error());

  std::string faults;
  UnmapAllPorts();
  CurrentLink() = LinkState{};
  CurrentLink().port_number = 5;

  // 1. A name the resolver answers leads to the encoder.
  MapPort(5, std::string("tcp://") + kAnsweredName + ":" + std::to_string(listener.Port()));
  std::uint16_t word = 0;
  const ResultCode answered = ReadVersionWord(word);
  if (answered != kOk || word != 0x0065) {
    faults += "the answered name gave " + std::to_string(answered) + "; ";
  }

  // 2. A name whose queries are dropped costs the read time-out.
  MapPort(5, "tcp://no-such-encoder.invalid:4001");
  auto start = Clock::now();
  const ResultCode dropped = ReadVersionWord(word);
  auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  if (dropped != kPortOpenFailed) faults += "the dropped name gave " + std::to_string(dropped) + "; ";
  if (took < 3500 || took > 6500) faults += "the dropped name took " + std::to_string(took) + " ms; ";

  // 3. During a scan, each such name costs the scan's short wait.
  for (int n = 1; n <= 3; ++n) MapPort(n, "rfc2217://desk-" + std::to_string(n) + ".invalid:2217");
  std::array<char, 16> version{};
  start = Clock::now();
  const std::int32_t found = LinkToEncoder(4, 9, version.data());
  took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  if (found != kNoEncoder) faults += "the scan gave " + std::to_string(found) + "; ";
  if (took > 2500) faults += "the scan over three dropped names took " + std::to_string(took) + " ms; ";
  if (resolver.dropped == 0) faults += "no query reached our resolver; ";

  if (faults.empty()) Leave(pipe, 0, "ok");
  Leave(pipe, 1, faults);
}

TEST(NameResolution, IsBoundedByTheReadTimeoutWithAResolverThatDropsQueries) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_ends[0]);
    ResolveInNamespaces(pipe_ends[1]);
  }
  ::close(pipe_ends[1]);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 600 && done == 0; ++i) {  // 30 s at most
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(milliseconds(50));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  std::string said(512, '\0');
  const ssize_t got = ::read(pipe_ends[0], said.data(), said.size());
  said.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  ::close(pipe_ends[0]);
  ASSERT_NE(done, 0) << "the child did not end within 30 s";
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kSkipped) TOBLIX_SKIP_OR_FAIL(said);
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}

}  // namespace
}  // namespace toblix::testing
