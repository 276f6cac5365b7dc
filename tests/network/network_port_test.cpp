// The network backend on its own: where a URL leads, the connect and its
// wait, the scan past servers that do not answer, Telnet as servers speak
// it, and the backend's own system calls failing. Through the library's
// internals against the simulator's listeners and scripted peers.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "link/device_commands.h"
#include "ports/posix_calls.h"
#include "network_fixture.h"

namespace toblix::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr std::uint8_t kNop = 241, kGoAhead = 249;
constexpr std::uint8_t kEcho = 1, kTerminalType = 24, kComPort = 44;
const Bytes kPurgeRequest{kIac, kSb, kComPort, 12, 3, kIac, kSe};
// The version request as it travels in Telnet: the header's 0xFF doubled.
const Bytes kTelnetVersionRequest{0x7E, 0xFF, 0xFF, 0x03, 0x80, 0x31, 0x8D, 0x00, 0x25, 0x3E, 0x7E};
const Bytes kRequestTail{0x25, 0x3E, 0x7E};

Bytes ComPortAnswer(std::uint8_t command, const Bytes& value) {
  Bytes answer{kIac, kSb, kComPort, static_cast<std::uint8_t>(command + 100)};
  for (std::uint8_t byte : value) answer.push_back(byte);
  answer.push_back(kIac);
  answer.push_back(kSe);
  return answer;
}

// What an RFC 2217 server answers to the client's line settings and purge,
// one answer's value replaced (command, value) when asked.
Bytes SettingsAnswers(std::uint32_t baud = 57600, std::uint8_t command = 0, const Bytes& value = {}) {
  Bytes answers{kIac, kDo, kComPort};
  for (const Bytes& a :
       {ComPortAnswer(1, {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                          static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)}),
        ComPortAnswer(2, {8}), ComPortAnswer(3, {1}), ComPortAnswer(4, {1}), ComPortAnswer(5, {1}),
        ComPortAnswer(12, {3})}) {
    if (command != 0 && a[3] == command + 100) {
      const Bytes changed = ComPortAnswer(command, value);
      answers.insert(answers.end(), changed.begin(), changed.end());
    } else {
      answers.insert(answers.end(), a.begin(), a.end());
    }
  }
  return answers;
}

class NetworkPort : public ::testing::Test {
 protected:
  static constexpr int kPort = 5;
  void SetUp() override {
    UnmapAllPorts();
    CurrentLink() = LinkState{};
    CurrentLink().port_number = kPort;
  }
  void TearDown() override { EndCall(CurrentLink().port); }

  // The simulated encoder behind the simulator's raw or Telnet listener.
  NetworkEncoder& Encoder(Route route) {
    encoder_ = std::make_unique<NetworkEncoder>(route);
    std::string why;
    EXPECT_TRUE(encoder_->Start(why)) << why;
    return *encoder_;
  }

  static ResultCode ReadVersion(const std::string& url, std::uint16_t* word = nullptr) {
    MapPort(kPort, url);
    std::uint16_t read = 0;
    const ResultCode result = ReadVersionWord(read);
    if (word != nullptr) *word = read;
    return result;
  }

  std::unique_ptr<NetworkEncoder> encoder_;
};

TEST_F(NetworkPort, MappingsThatLeadNowhereGiveTwo) {
  const std::string refused = "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  for (const std::string& url : {refused, std::string("tcp://127.0.0.1"), std::string("tcp://127.0.0.1:0"),
                                 std::string("rfc2217://:4001"), std::string("udp://127.0.0.1:4001"),
                                 std::string("tcp://127.0.0.1:4001/dev"), std::string("tcp://[::1:4001"),
                                 std::string("tcp://127.0.0.1:4001/"), std::string("rfc2217://127.0.0.1:4001/x")}) {
    EXPECT_EQ(ReadVersion(url), kPortOpenFailed) << url;
    EXPECT_FALSE(CurrentLink().port.IsOpen()) << url;
  }
}

// A host without standard input (a service, a GUI program) gets descriptor 0
// for the socket: it is a descriptor like any other.
TEST_F(NetworkPort, DescriptorZeroIsASocketLikeAnyOther) {
  NetworkEncoder& encoder = Encoder(Route::kSimRaw);
  static int saved_input = -1;
  saved_input = ::dup(0);
  ASSERT_GE(saved_input, 0);
  {
    ScopedPosixCalls calls;
    calls->socket = [](int family, int type, int protocol) noexcept {
      const int fd = SystemPosixCalls().socket(family, type, protocol);
      if (fd < 0 || ::dup2(fd, 0) != 0) return fd;
      SystemPosixCalls().close(fd);
      return 0;
    };
    std::uint16_t word = 0;
    EXPECT_EQ(ReadVersion(encoder.Url(), &word), kOk);
    EXPECT_EQ(word, 0x0065);
  }
  ASSERT_EQ(::dup2(saved_input, 0), 0);
  ::close(saved_input);
}

TEST_F(NetworkPort, HostNamesAndAddressesOfBothFamiliesResolve) {
  NetworkEncoder& encoder = Encoder(Route::kSimRaw);
  const std::string port = encoder.Url().substr(encoder.Url().rfind(':'));
  for (const std::string& url : {"tcp://localhost" + port, "TCP://127.0.0.1" + port}) {
    std::uint16_t word = 0;
    EXPECT_EQ(ReadVersion(url, &word), kOk) << url;
    EXPECT_EQ(word, 0x0065) << url;
  }

  SimulatedEncoder v6_encoder;
  sim::TcpEndpoint v6(v6_encoder.Path(), {"::1", 0, true});
  if (!v6.Start()) GTEST_SKIP() << "no IPv6 loopback here: " << v6.Error();
  EXPECT_EQ(v6.Url().rfind("rfc2217://[::1]:", 0), 0U) << v6.Url();
  EXPECT_EQ(ReadVersion(v6.Url()), kOk) << v6.Url();
}

// The scan's short wait covers the connect as it covers the probe: a
// server that takes the connection and never answers, and one whose
// connect never completes, each cost a fraction of a second.
TEST_F(NetworkPort, TheScanMovesOnPastASilentServerAndAConnectThatHangs) {
  SilentServer silent;
  BlackHole hole;
  if (!hole.Holding()) GTEST_SKIP() << "the loopback listener's queue did not fill";
  NetworkEncoder& encoder = Encoder(Route::kSimRaw);
  MapPort(1, silent.Url());
  MapPort(2, hole.Url());
  MapPort(3, encoder.Url());
  std::array<char, 16> version{};
  const auto start = Clock::now();
  EXPECT_EQ(LinkToEncoder(4, 1, version.data()), 3);
  const auto took = Clock::now() - start;
  EXPECT_STREQ(version.data(), "57EN1.01");
  EXPECT_GT(took, milliseconds(300)) << "the silent server's probes were not waited for";
  EXPECT_LT(took, milliseconds(3000)) << "a connect waited the normal read time-out during the scan";
}

// No port of the scan opens: connects that never complete and Telnet
// servers that take the connection and never confirm the line. Once the
// first port has been probed, each costs the scan's short wait all the
// same; and the ordinary wait is back for the next call.
TEST_F(NetworkPort, TheScanWaitsItsShortTimeWhenNoPortOpensAndNotAfter) {
  SilentServer silent;
  BlackHole hole;
  if (!hole.Holding()) GTEST_SKIP() << "the loopback listener's queue did not fill";
  const std::string silent_telnet = "rfc2217://" + silent.Url().substr(std::string("tcp://").size());
  MapPort(1, hole.Url());
  MapPort(2, silent_telnet);
  MapPort(3, hole.Url());
  MapPort(4, silent_telnet);
  std::array<char, 16> version{};
  auto start = Clock::now();
  EXPECT_EQ(LinkToEncoder(5, 9, version.data()), kNoEncoder);  // port 9 maps to nothing
  auto took = Clock::now() - start;
  EXPECT_GT(took, milliseconds(600)) << "four probes of 0.2 s were not waited for";
  EXPECT_LT(took, milliseconds(3000)) << "a probe waited the normal read time-out";

  // A scan in which a raw port opens (and does not answer), then a call.
  MapPort(1, silent.Url());
  EXPECT_EQ(LinkToEncoder(2, 1, version.data()), kNoEncoder);
  CurrentLink().port_number = kPort;  // the scan that found nothing stored port 1
  start = Clock::now();
  EXPECT_EQ(ReadVersion(hole.Url()), kPortOpenFailed);
  took = Clock::now() - start;
  EXPECT_GT(took, milliseconds(3500)) << "the scan's short wait stayed in force after it";
  EXPECT_LT(took, milliseconds(6000));
}

TEST_F(NetworkPort, AConnectThatDoesNotCompleteFailsTheOpenAfterTheReadTimeout) {
  BlackHole hole;
  if (!hole.Holding()) GTEST_SKIP() << "the loopback listener's queue did not fill";
  const auto start = Clock::now();
  EXPECT_EQ(ReadVersion(hole.Url()), kPortOpenFailed);
  const auto took = Clock::now() - start;
  EXPECT_GT(took, milliseconds(3500));
  EXPECT_LT(took, milliseconds(6000));
}

// A Telnet server may negotiate, send commands and notify line states at any
// time, in the middle of a reply too; the line bytes between are the reply.
TEST_F(NetworkPort, TelnetCommandsInsideAReplyNeitherStallNorChangeIt) {
  std::mutex mutex;
  Bytes request, answers;
  ScriptedPeer peer([&](int client) {
    ReadUntil(client, kPurgeRequest, 2000);
    // Line bytes sent before the purge is answered are stale: a whole reply
    // with another version word among them.
    Bytes opening{kIac, kWill, kEcho, 0x7E, 0xFF, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x66, 0x00, 0x7E};
    const Bytes settings = SettingsAnswers();
    opening.insert(opening.end(), settings.begin(), settings.end());
    WriteAll(client, opening);
    const Bytes got = ReadUntil(client, kRequestTail, 2000);
    {
      std::lock_guard lock(mutex);
      request = got;
    }
    // 7E FF 03 80 31 00 02 65 00 52 A9 7E with commands between its bytes.
    WriteAll(client, {0x7E,          kIac, kIac,     kIac, kNop,     0x03, kIac, kWill, kEcho, 0x80,
                      kIac,          kSb,  kComPort, 107,  0x00,     kIac, kSe,  0x31,  kIac,  kDo,
                      kTerminalType, 0x00, 0x02,     kIac, kGoAhead, 0x65, 0x00, 0x52,  0xA9,  0x7E});
    const Bytes rest = ReadUntil(client, {0x00, 0x00, 0x00}, 2000);  // until the client closes
    std::lock_guard lock(mutex);
    answers = rest;
  });
  std::uint16_t word = 0;
  EXPECT_EQ(ReadVersion(peer.Url("rfc2217"), &word), kOk);
  EXPECT_EQ(word, 0x0065);
  EndCall(CurrentLink().port);
  for (int i = 0; i < 100 &&
                  [&] {
                    std::lock_guard lock(mutex);
                    return answers.empty();
                  }();
       ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  std::lock_guard lock(mutex);
  EXPECT_TRUE(Contains(request, kTelnetVersionRequest)) << "the request's IAC bytes were not doubled";
  EXPECT_TRUE(Contains(request, {kIac, kDont, kEcho})) << "the echo offer was not refused";
  EXPECT_TRUE(Contains(answers, {kIac, kWont, kTerminalType})) << "the request mid-reply was not answered";
}

TEST_F(NetworkPort, TelnetServersThatDoNotTakeTheLineSettings) {
  struct Case {
    const char* what;
    Bytes answer;  // sent once the client's setup has arrived
    bool close;    // then the server closes the connection
    ResultCode expected;
  };
  const Case cases[] = {
      {"COM-port control refused", {kIac, kDont, kComPort}, false, kPortSettingsFailed},
      {"another baud rate taken", SettingsAnswers(9600), false, kPortSettingsFailed},
      {"XON/XOFF flow control confirmed for none", SettingsAnswers(57600, 5, {2}), false, kPortSettingsFailed},
      {"7 data bits confirmed", SettingsAnswers(57600, 2, {7}), false, kPortSettingsFailed},
      {"one buffer purged of two", SettingsAnswers(57600, 12, {1}), false, kPortSettingsFailed},
      {"DTR confirmed on", [] {
         Bytes answers = SettingsAnswers();
         const Bytes dtr_on = ComPortAnswer(5, {8});
         answers.insert(answers.end(), dtr_on.begin(), dtr_on.end());
         return answers;
       }(), false, kPortSettingsFailed},
      {"the connection closed instead of an answer", {}, true, kPortOpenFailed},
      {"no answer at all, as from a plain Telnet server", {}, false, kPortSettingsFailed},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer([&](int client) {
      ReadUntil(client, kPurgeRequest, 2000);
      WriteAll(client, c.answer);
      if (!c.close) ReadUntil(client, {0x00, 0x00, 0x00}, 6000);
    });
    EXPECT_EQ(ReadVersion(peer.Url("rfc2217")), c.expected) << c.what;
    EXPECT_FALSE(CurrentLink().port.IsOpen()) << c.what;
  }
}

// ---- The backend's own system calls failing ----------------------------

struct Injected {
  int calls = 0;
  bool in_reply = false;
  int reply_bytes = 0;
  bool no_delay = false;
};
Injected injected;

int FailWith(int error) noexcept {
  errno = error;
  return -1;
}
int RefusedConnect(int, const sockaddr*, socklen_t) noexcept {
  return FailWith(ECONNREFUSED);
}
int FailedSocket(int, int, int) noexcept {
  return FailWith(EMFILE);
}
#if !defined(__GLIBC__)
int FailedResolver(const char*, const char*, const addrinfo*, addrinfo**) noexcept {
  return EAI_FAIL;
}
#else
int UnstartedLookup(int, gaicb**, int, sigevent*) noexcept {
  return EAI_AGAIN;
}
// The lookup's outcome, once glibc has it, read as a failure.
int LookupFailed(gaicb* request) noexcept {
  const int status = SystemPosixCalls().gai_error(request);
  return status == EAI_INPROGRESS ? status : EAI_NONAME;
}
// A resolver that never answers: the lookup is taken and never ends.
int LookupTaken(int, gaicb**, int, sigevent*) noexcept {
  return 0;
}
int LookupInProgress(gaicb*) noexcept {
  return EAI_INPROGRESS;
}
int LookupWaited(const gaicb* const*, int, const timespec* wait) noexcept {
  ::nanosleep(wait, nullptr);
  return EAI_AGAIN;
}
int LookupNotCancelled(gaicb*) noexcept {
  ++injected.calls;
  return EAI_NOTCANCELED;
}
#endif
int ConnectOutcomeRefused(int fd, int level, int name, void* value, socklen_t* length) noexcept {
  const int result = SystemPosixCalls().getsockopt(fd, level, name, value, length);
  if (level == SOL_SOCKET && name == SO_ERROR) *static_cast<int*>(value) = ECONNREFUSED;
  return result;
}
// The connect goes on in the background, as after a signal.
int InterruptedConnect(int fd, const sockaddr* address, socklen_t length) noexcept {
  const int result = SystemPosixCalls().connect(fd, address, length);
  return result != 0 && errno == EINPROGRESS ? FailWith(EINTR) : result;
}
// A non-blocking connect that completes at once, as one to the same host
// may: 0, and errno left as it was before (here ENOENT).
int ImmediateConnect(int fd, const sockaddr* address, socklen_t length) noexcept {
  const int result = SystemPosixCalls().connect(fd, address, length);
  if (result != 0 && errno != EINPROGRESS) return result;
  pollfd done{fd, POLLOUT, 0};
  if (SystemPosixCalls().poll(&done, 1, 2000) != 1) return FailWith(ETIMEDOUT);
  errno = ENOENT;
  return 0;
}
ssize_t InterruptedRecv(int fd, void* buffer, std::size_t count, int flags) noexcept {
  if (++injected.calls % 2 == 1) return FailWith(EINTR);
  return SystemPosixCalls().recv(fd, buffer, count, flags);
}
int InterruptedPoll(pollfd* fds, nfds_t count, int timeout_ms) noexcept {
  if (++injected.calls % 2 == 1) return FailWith(EINTR);
  return SystemPosixCalls().poll(fds, count, timeout_ms);
}
template <int kErrno>
ssize_t SendFailingOnce(int fd, const void* buffer, std::size_t count, int flags) noexcept {
  if (++injected.calls == 1) return FailWith(kErrno);
  return SystemPosixCalls().send(fd, buffer, count, flags);
}
// A send that takes one byte at a time.
ssize_t ShortSend(int fd, const void* buffer, std::size_t count, int flags) noexcept {
  return SystemPosixCalls().send(fd, buffer, count > 0 ? 1 : 0, flags);
}
// The fifth byte of the reply (from its opening delimiter) never comes:
// the connection is reset, or closed by the server.
template <bool kReset>
ssize_t LostMidReply(int fd, void* buffer, std::size_t count, int flags) noexcept {
  const ssize_t got = SystemPosixCalls().recv(fd, buffer, count, flags);
  if (got == 1 && *static_cast<std::uint8_t*>(buffer) == 0x7E) injected.in_reply = true;
  if (got == 1 && injected.in_reply && ++injected.reply_bytes == 5) return kReset ? FailWith(ECONNRESET) : 0;
  return got;
}
int RecordingSetsockopt(int fd, int level, int name, const void* value, socklen_t length) noexcept {
  if (level == IPPROTO_TCP && name == TCP_NODELAY && *static_cast<const int*>(value) == 1)
    injected.no_delay = true;
  return SystemPosixCalls().setsockopt(fd, level, name, value, length);
}

// The connect's outcome is read once the server's first bytes have come,
// so that they wait in the socket when the open discards what is there.
int OutcomeAfterFirstBytes(int fd, int level, int name, void* value, socklen_t* length) noexcept {
  pollfd arrived{fd, POLLIN, 0};
  SystemPosixCalls().poll(&arrived, 1, 2000);
  return SystemPosixCalls().getsockopt(fd, level, name, value, length);
}

// A server that sends a modem-state notification and an option offer right
// behind its confirmations, in the same packet: the discard at connect takes
// them as the commands they are, answers the offer, and the reply that
// follows is the encoder's, on every call.
TEST_F(NetworkPort, CommandsThatArriveWithTheConfirmationsAreDecoded) {
  constexpr std::uint8_t kStatusOption = 5;
  std::mutex mutex;
  Bytes answered;
  int connections = 0;
  ScriptedPeer peer([&](int client) {
    ReadUntil(client, kPurgeRequest, 2000);
    Bytes opening = SettingsAnswers();
    // Modem state 0x7E (the frame delimiter's value, CD, RI, DSR and CTS among it).
    opening.insert(opening.end(), {kIac, kSb, kComPort, 107, 0x7E, kIac, kSe, kIac, kWill, kStatusOption});
    WriteAll(client, opening);
    const Bytes request = ReadUntil(client, kRequestTail, 2000);
    WriteAll(client, {0x7E, 0xFF, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E});
    std::lock_guard lock(mutex);
    answered.insert(answered.end(), request.begin(), request.end());
    ++connections;
  });
  for (int call = 0; call < 3; ++call) {
    std::uint16_t word = 0;
    EXPECT_EQ(ReadVersion(peer.Url("rfc2217"), &word), kOk) << "call " << call;
    EXPECT_EQ(word, 0x0065) << "call " << call;
    EndCall(CurrentLink().port);
  }
  std::lock_guard lock(mutex);
  EXPECT_TRUE(Contains(answered, {kIac, kDont, kStatusOption})) << "the offer made with the confirmations went unanswered";
}

#if defined(__GLIBC__)
// A name whose lookup never ends costs the read time-out, and the scan's
// short wait during a scan; the lookup is cancelled at the deadline.
TEST_F(NetworkPort, ALookupThatNeverEndsIsGivenUpAtTheDeadline) {
  injected = {};
  ScopedPosixCalls calls;
  calls->getaddrinfo_a = LookupTaken;
  calls->gai_error = LookupInProgress;
  calls->gai_suspend = LookupWaited;
  calls->gai_cancel = LookupNotCancelled;
  auto start = Clock::now();
  EXPECT_EQ(ReadVersion("tcp://no-such-encoder.invalid:4001"), kPortOpenFailed);
  auto took = Clock::now() - start;
  EXPECT_GT(took, milliseconds(3500));
  EXPECT_LT(took, milliseconds(6000));
  EXPECT_EQ(injected.calls, 1) << "the lookup was not cancelled";

  // Three more lookups, each left running at its deadline: with the first,
  // they fill the four slots that abandoned lookups may hold.
  for (int n = 1; n <= 3; ++n) MapPort(n, "rfc2217://encoder-" + std::to_string(n) + ".invalid:2217");
  std::array<char, 16> version{};
  start = Clock::now();
  EXPECT_EQ(LinkToEncoder(4, 9, version.data()), kNoEncoder);
  took = Clock::now() - start;
  EXPECT_GT(took, milliseconds(450));
  EXPECT_LT(took, milliseconds(3000)) << "a lookup in the scan waited the normal read time-out";

  // A fifth lookup while all four are still running has no slot: it fails at once.
  start = Clock::now();
  EXPECT_EQ(ReadVersion("tcp://no-such-encoder.invalid:4001"), kPortOpenFailed);
  EXPECT_LT(Clock::now() - start, milliseconds(150));
}
#endif

// Within one call (no EndCall between its exchanges) the connection is
// kept: what came after a reply is discarded before the next request, a
// server that closed in the meantime fails that exchange (253), and a port
// mapped elsewhere meanwhile gets a connection of its own.
TEST_F(NetworkPort, TheExchangesOfOneCallShareItsConnection) {
  const Bytes reply{0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E};
  const Bytes stale{0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x66, 0x00, 0x78, 0xC1, 0x7E};
  std::atomic<int> connections = 0, requests = 0;
  ScriptedPeer peer([&](int client) {
    ++connections;
    // Two requests on the connection; the first reply comes with a stale one behind it.
    for (int i = 0; i < 2; ++i) {
      if (!Contains(ReadUntil(client, kRequestTail, 2000), kRequestTail)) return;
      ++requests;
      Bytes answer = reply;
      if (i == 0) answer.insert(answer.end(), stale.begin(), stale.end());
      WriteAll(client, answer);
    }
  });
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    const int before = connections;
    std::uint16_t word = 0;
    EXPECT_EQ(ReadVersion(peer.Url("tcp"), &word), kOk);
    EXPECT_EQ(word, 0x0065);
    std::this_thread::sleep_for(milliseconds(50));  // the stale reply has arrived
    word = 0;
    EXPECT_EQ(ReadVersion(peer.Url("tcp"), &word), kOk);
    EXPECT_EQ(word, 0x0065) << "the stale reply was taken for the second exchange's";
    // The server has closed after its two replies: the third exchange fails.
    EXPECT_EQ(ReadVersion(peer.Url("tcp"), &word), kTimeout);
    EXPECT_EQ(connections - before, 1) << "the call's exchanges did not share one connection";
    EndCall(CurrentLink().port);
    EXPECT_EQ(CurrentLink().port.native, -1) << "a connection held after the call";
  }

  // Mapped elsewhere between two exchanges of a call: the other server is asked.
  SilentServer silent;
  std::uint16_t word = 0;
  EXPECT_EQ(ReadVersion(peer.Url("tcp"), &word), kOk);
  EXPECT_EQ(ReadVersion(silent.Url()), kTimeout) << "the first server's connection was taken up again";
}

TEST_F(NetworkPort, WhatARawServerSentBeforeTheRequestIsDiscarded) {
  ScriptedPeer peer([](int client) {
    // A whole reply with another version word, left from an earlier exchange.
    WriteAll(client, {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x66, 0x00, 0x78, 0xC1, 0x7E});
    ReadUntil(client, kRequestTail, 2000);
    WriteAll(client, {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E});
  });
  ScopedPosixCalls calls;
  calls->getsockopt = OutcomeAfterFirstBytes;
  std::uint16_t word = 0;
  EXPECT_EQ(ReadVersion(peer.Url("tcp"), &word), kOk);
  EXPECT_EQ(word, 0x0065);
}

TEST_F(NetworkPort, TheBackendsSystemCallsFailing) {
  struct Case {
    const char* what;
    void (*inject)(PosixCalls& calls);
    bool by_name;  // the host as a name, so that the resolver runs
    ResultCode expected;
  };
  const Case cases[] = {
      {"connect refused", [](PosixCalls& c) { c.connect = RefusedConnect; }, false, kPortOpenFailed},
      {"no socket", [](PosixCalls& c) { c.socket = FailedSocket; }, false, kPortOpenFailed},
      {"the connect ends in an error", [](PosixCalls& c) { c.getsockopt = ConnectOutcomeRefused; }, false,
       kPortOpenFailed},
#if defined(__GLIBC__)
      {"the lookup cannot be started", [](PosixCalls& c) { c.getaddrinfo_a = UnstartedLookup; }, true,
       kPortOpenFailed},
      {"the name does not resolve", [](PosixCalls& c) { c.gai_error = LookupFailed; }, true, kPortOpenFailed},
#else
      {"the name does not resolve", [](PosixCalls& c) { c.getaddrinfo = FailedResolver; }, true,
       kPortOpenFailed},
#endif
      {"a name resolves", [](PosixCalls&) {}, true, kOk},
      {"the connect interrupted", [](PosixCalls& c) { c.connect = InterruptedConnect; }, false, kOk},
      {"the connect done at once", [](PosixCalls& c) { c.connect = ImmediateConnect; }, false, kOk},
      {"every other receive interrupted", [](PosixCalls& c) { c.recv = InterruptedRecv; }, false, kOk},
      {"every other poll interrupted", [](PosixCalls& c) { c.poll = InterruptedPoll; }, false, kOk},
      {"a send interrupted", [](PosixCalls& c) { c.send = SendFailingOnce<EINTR>; }, false, kOk},
      {"a send that would block", [](PosixCalls& c) { c.send = SendFailingOnce<EAGAIN>; }, false, kOk},
      {"sends of one byte", [](PosixCalls& c) { c.send = ShortSend; }, false, kOk},
      {"the connection reset mid-reply", [](PosixCalls& c) { c.recv = LostMidReply<true>; }, false, kTimeout},
      {"the connection closed mid-reply", [](PosixCalls& c) { c.recv = LostMidReply<false>; }, false,
       kTimeout},
  };
  for (const Route route : {Route::kSimRaw, Route::kSimTelnet}) {
    NetworkEncoder& encoder = Encoder(route);
    const std::string url = encoder.Url();
    const std::string named = url.substr(0, url.find("127.0.0.1")) + "localhost" + url.substr(url.rfind(':'));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(RouteName(route)) + ": " + c.what);
      injected = {};
      std::uint16_t word = 0;
      const auto start = Clock::now();
      {
        ScopedPosixCalls calls;
        c.inject(*calls.operator->());
        EXPECT_EQ(ReadVersion(c.by_name ? named : url, &word), c.expected);
        EndCall(CurrentLink().port);
      }
      if (c.expected == kOk) {
        EXPECT_EQ(word, 0x0065);
      }
      // A lost connection is given up at once, not waited out.
      EXPECT_LT(Clock::now() - start, milliseconds(3000));
      EXPECT_FALSE(CurrentLink().port.IsOpen());
    }
    // And the port opens as before.
    EXPECT_EQ(ReadVersion(url), kOk);
  }
}

TEST_F(NetworkPort, RequestsGoWithoutNaglesDelay) {
  NetworkEncoder& encoder = Encoder(Route::kSimRaw);
  injected = {};
  ScopedPosixCalls calls;
  calls->setsockopt = RecordingSetsockopt;
  EXPECT_EQ(ReadVersion(encoder.Url()), kOk);
  EXPECT_TRUE(injected.no_delay);
}

}  // namespace
}  // namespace toblix::testing
