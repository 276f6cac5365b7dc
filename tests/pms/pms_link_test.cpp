// The link over loopback TCP, a raw socket standing in for the PMS, and the
// key desk's order of work. The lock service behind them is a recording one
// here: what reaches it, in which order, on which encoder.
#include "pms_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace toblix::pms {
namespace {

using namespace std::chrono_literals;

WallTime Wall() {
  return {{2026, 12, 14}, {10, 0, 0}};
}

// Makes every card at once, or after a delay, and notes when each began and ended.
class RecordingService : public CardService {
 public:
  std::chrono::milliseconds delay{0};
  std::string uid = "01020304";
  bool present = true;
  bool busy = false;  // the encoder's turn does not come
  struct Made {
    std::string encoder;
    std::uint32_t number;
    Clock::time_point began, ended;
    std::string room;
  };
  std::mutex mutex;
  std::vector<Made> made;
  std::atomic<std::uint32_t> next{100};

  CardOnEncoder CardPresent(const std::string&) override {
    const std::lock_guard lock(mutex);
    if (busy) return {false, "", true, "encoder desk1 is busy with earlier requests"};
    return {present, uid, false, present ? "" : "no card on the encoder"};
  }
  Outcome MakeGuest(const std::string& encoder, const cli::GuestOptions& guest, const std::string&,
                    const KeyJob&) override {
    const std::uint32_t number = next++;
    const auto began = Clock::now();
    std::this_thread::sleep_for(delay);
    const std::lock_guard lock(mutex);
    made.push_back({encoder, number, began, Clock::now(), guest.rooms.empty() ? "" : guest.rooms.front()});
    return {true, false, ""};
  }
  CardRead ReadCard(const std::string&, const KeyJob&) override { return {}; }
  std::string ReservationOf(std::uint32_t) override { return ""; }
  void RecordCheckout(const KeyJob&) override {}
  std::vector<std::string> refused;
  void RecordRefused(const Record& request, const Refusal& refusal) override {
    const std::lock_guard lock(mutex);
    refused.push_back(request.Value("G#") + ": " + refusal.text);
  }
};

PmsSettings ServerSettings(std::chrono::seconds keep_alive = 60s) {
  PmsSettings s;
  s.port = 0;
  s.keep_alive = keep_alive;
  s.encoders = {{"1", "desk1"}, {"2", "desk2"}};
  s.card_wait = 1s;
  return s;
}

// A PMS end of the link: a loopback socket and a record reader.
class Peer {
 public:
  explicit Peer(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Peer() { close(fd_); }
  [[nodiscard]] bool connected() const { return connected_; }
  void Send(std::string_view bytes) const {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  void SendRecord(const char* body) const { Send(std::string(1, kStx) + body + kEtx); }
  // Records until one of this type has come, at most limit; nothing if the link closed first.
  std::optional<Record> Await(std::string_view type, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->type == type) {
          Record r = *it;
          pending_.erase(pending_.begin(), it + 1);
          return r;
        }
      }
      if (!Fill(deadline)) return std::nullopt;
    }
  }
  // true when the server closed the connection within limit.
  bool Closed(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Fill(deadline)) {
    }
    return closed_;
  }

 private:
  bool Fill(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) != 1) return false;
    char buffer[4096];
    const auto n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), pending_);
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  RecordReader reader_;
  std::vector<Record> pending_;
};

struct Fixture {
  explicit Fixture(PmsSettings s) : settings(std::move(s)), desk(settings, service, Wall) {
    PmsLink::Hooks hooks;
    hooks.log = [this](const std::string& line) {
      const std::lock_guard lock(mutex);
      log.push_back(line);
    };
    hooks.traffic = [this](const Record& r, bool incoming) {
      const std::lock_guard lock(mutex);
      traffic.push_back((incoming ? "in " : "out ") + r.type);
    };
    hooks.wall = Wall;
    link = std::make_unique<PmsLink>(settings, desk, hooks);
    std::string error;
    opened = link->Open(error);
    EXPECT_TRUE(opened) << error;
    link->Start();
  }
  ~Fixture() {
    link->Stop();
    desk.Stop();
  }
  bool Logged(std::string_view piece) {
    const std::lock_guard lock(mutex);
    for (const auto& line : log) {
      if (line.find(piece) != std::string::npos) return true;
    }
    return false;
  }
  PmsSettings settings;
  RecordingService service;
  KeyDesk desk;
  std::unique_ptr<PmsLink> link;
  bool opened = false;
  std::mutex mutex;
  std::vector<std::string> log, traffic;
};

TEST(PmsLink, StartsTheLinkAndAnswersAKeyRequestSentByteByByte) {
  Fixture f(ServerSettings());
  Peer pms(f.link->port());
  ASSERT_TRUE(pms.connected());
  ASSERT_TRUE(pms.Await("LS"));
  ASSERT_TRUE(pms.Await("LD"));
  ASSERT_TRUE(pms.Await("LA"));
  const std::string kr = std::string(1, kStx) + "KR|K#1|KC1|KTN|RN206|WS1|GD261216|G#16400|GNA B|" + kEtx;
  for (const char c : kr) pms.Send(std::string_view(&c, 1));
  const auto ka = pms.Await("KA");
  ASSERT_TRUE(ka);
  EXPECT_EQ(ka->Value("AS"), "OK");
  EXPECT_EQ(ka->Value("G#"), "16400");
  const std::lock_guard lock(f.service.mutex);
  ASSERT_EQ(f.service.made.size(), 1u);
  EXPECT_EQ(f.service.made[0].room, "1-2-006");
}

TEST(PmsLink, SeveralRequestsInOneWriteAndNoiseBetweenThem) {
  Fixture f(ServerSettings());
  Peer pms(f.link->port());
  ASSERT_TRUE(pms.Await("LA"));
  pms.Send("noise\x02KR|KC1|RN206|GD261216|G#1|\x03\r\n\x02KR|KC1|RN9999|GD261216|G#2|\x03zz\x02LA|\x03");
  // The refusal needs no encoder and may come first.
  std::map<std::string, Record> answers;
  for (int i = 0; i < 2; ++i) {
    const auto ka = pms.Await("KA");
    ASSERT_TRUE(ka);
    answers[ka->Value("G#")] = *ka;
  }
  EXPECT_EQ(answers["1"].Value("AS"), "OK");
  EXPECT_EQ(answers["2"].Value("AS"), "UR");
  EXPECT_EQ(answers["2"].Value("CT"), "unknown room 9999: the floor must be 1 to 32");
  // The refusal is recorded like the card.
  const std::lock_guard lock(f.service.mutex);
  EXPECT_EQ(f.service.refused, std::vector<std::string>{"2: unknown room 9999: the floor must be 1 to 32"});
  EXPECT_EQ(f.link->counters().reader.noise_bytes, 9u);
}

TEST(PmsLink, AnAddressNotAllowedIsClosedAtOnceAndLogged) {
  auto settings = ServerSettings();
  settings.allow = {"127.0.0.2"};
  Fixture f(settings);
  Peer stranger(f.link->port());
  ASSERT_TRUE(stranger.connected());
  EXPECT_TRUE(stranger.Closed(5s));
  EXPECT_FALSE(stranger.Await("LS", 100ms));
  EXPECT_EQ(f.link->counters().refused_connections, 1u);
  EXPECT_TRUE(f.Logged("refused a connection from 127.0.0.1: not an allowed PMS address"));
}

TEST(PmsLink, ASecondPmsIsRefusedWhileTheFirstAnswersAndTakesOverOnceItIsSilent) {
  Fixture f(ServerSettings(1s));
  Peer first(f.link->port());
  ASSERT_TRUE(first.Await("LA"));
  first.SendRecord("LA|");
  Peer early(f.link->port());
  EXPECT_TRUE(early.Closed(5s));
  EXPECT_TRUE(f.Logged("a PMS is connected and answering"));
  // Silent past one keep-alive period (but not three): a new connection takes over.
  std::this_thread::sleep_for(1500ms);
  Peer second(f.link->port());
  ASSERT_TRUE(second.Await("LS", 5s));
  EXPECT_TRUE(first.Closed(5s));
  EXPECT_TRUE(f.Logged("takes over"));
}

TEST(PmsLink, APmsSilentForThreeKeepAlivePeriodsIsDropped) {
  Fixture f(ServerSettings(1s));
  Peer pms(f.link->port());
  ASSERT_TRUE(pms.Await("LS"));
  const auto began = Clock::now();
  ASSERT_TRUE(pms.Closed(20s));
  const auto waited = Clock::now() - began;
  // Three periods of 1 s, with wide bounds for a loaded machine.
  EXPECT_GE(waited, 2500ms);
  EXPECT_LE(waited, 15s);
  EXPECT_TRUE(f.Logged("sent nothing for 3 keep-alive periods"));
}

TEST(PmsLink, AnLeEndsTheLinkWithAnLe) {
  Fixture f(ServerSettings());
  Peer pms(f.link->port());
  ASSERT_TRUE(pms.Await("LA"));
  // What the link ignores is counted, and the count is logged when the link ends.
  pms.SendRecord("ZZ|AA1|");
  pms.SendRecord("LA|XX1|YY2|");
  pms.Send("\x02KR|GN" + std::string(kMaxRecordLength, 'x') + "\x03");
  pms.SendRecord("LE|");
  EXPECT_TRUE(pms.Await("LE"));
  EXPECT_TRUE(pms.Closed(5s));
  EXPECT_TRUE(
      f.Logged("3 records read; ignored: 1 of unknown types, 2 unknown fields, 0 bytes between records, "
               "1 oversized, 0 cut by an STX, 0 malformed"));
}

TEST(PmsLink, AClientReconnectsAndStartsTheLinkAgain) {
  // A PMS listening on loopback; the link connects to it.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 2), 0);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  auto settings = ServerSettings();
  settings.role = Role::kClient;
  settings.port = ntohs(address.sin_port);
  Fixture f(settings);
  const auto accept_one = [&] {
    pollfd p{listener, POLLIN, 0};
    return poll(&p, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
  };
  const int first = accept_one();
  ASSERT_GE(first, 0);
  close(first);                     // the PMS drops the link
  const int second = accept_one();  // after the first backoff step (1 s)
  ASSERT_GE(second, 0);
  RecordReader reader;
  std::vector<Record> records;
  for (int reads = 0; reads < 20 && records.empty(); ++reads) {
    char buffer[1024];
    pollfd p{second, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    const auto n = recv(second, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), records);
  }
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().type, "LS");
  close(second);
  close(listener);
  EXPECT_TRUE(f.Logged("PMS link: connection with 127.0.0.1:"));
  EXPECT_TRUE(f.Logged(" closed: "));
}

// The desk alone: the order of work per encoder and across encoders.
TEST(KeyDesk, OneEncodersRequestsInOrderTwoEncodersAtOnce) {
  auto settings = ServerSettings();
  RecordingService service;
  service.delay = 200ms;
  KeyDesk desk(settings, service, Wall);
  std::mutex mutex;
  std::vector<std::string> answered;
  std::atomic<int> left{6};
  for (const char* body :
       {"KR|KC1|RN201|GD261216|G#a1|", "KR|KC2|RN301|GD261216|G#b1|", "KR|KC1|RN202|GD261216|G#a2|",
        "KR|KC2|RN302|GD261216|G#b2|", "KR|KC1|RN203|GD261216|G#a3|", "KR|KC2|RN303|GD261216|G#b3|"}) {
    desk.Submit(*ParseRecord(body), [&](Record answer) {
      const std::lock_guard lock(mutex);
      answered.push_back(answer.Value("G#") + answer.Value("AS"));
      --left;
    });
  }
  for (int i = 0; i < 500 && left > 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(left.load(), 0);
  desk.Stop();
  std::vector<std::string> desk1, desk2;
  for (const auto& m : service.made) (m.encoder == "desk1" ? desk1 : desk2).push_back(m.room);
  EXPECT_EQ(desk1, (std::vector<std::string>{"1-2-001", "1-2-002", "1-2-003"}));
  EXPECT_EQ(desk2, (std::vector<std::string>{"1-3-001", "1-3-002", "1-3-003"}));
  // Never two cards at once on one encoder; the two encoders overlapped.
  bool overlapped = false;
  for (std::size_t i = 0; i < service.made.size(); ++i) {
    for (std::size_t j = i + 1; j < service.made.size(); ++j) {
      const auto& a = service.made[i];
      const auto& b = service.made[j];
      const bool overlap = a.began < b.ended && b.began < a.ended;
      if (a.encoder == b.encoder) {
        EXPECT_FALSE(overlap) << a.room << " " << b.room;
      }
      overlapped = overlapped || overlap;
    }
  }
  EXPECT_TRUE(overlapped);
}

TEST(KeyDesk, SeveralCardsWaitForANewCardBetweenThem) {
  auto settings = ServerSettings();
  struct Case {
    bool swap;  // a new card is put on after the first
    const char* as;
    const char* ct;  // a piece of it
    std::size_t made;
  };
  for (const auto& c : {Case{true, "OK", "2 cards made", 2},
                        Case{false, "UR", "timed out waiting for the next card; 1 of 2 cards made", 1}}) {
    RecordingService service;
    KeyDesk desk(settings, service, Wall);
    std::atomic<bool> done{false};
    Record answer;
    desk.Submit(*ParseRecord("KR|K#2|KC1|RN206|GD261216|"), [&](Record a) {
      answer = std::move(a);
      done = true;
    });
    if (c.swap) {
      for (int i = 0; i < 250; ++i) {
        {
          const std::lock_guard lock(service.mutex);
          if (!service.made.empty()) {
            service.uid = "0A0B0C0D";
            break;
          }
        }
        std::this_thread::sleep_for(20ms);
      }
    }
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(done);
    EXPECT_EQ(answer.Value("AS"), c.as);
    EXPECT_NE(answer.Value("CT").find(c.ct), std::string::npos) << answer.Value("CT");
    EXPECT_EQ(service.made.size(), c.made);
  }
}

TEST(KeyDesk, NoCardAndABusyEncoderAreSaidSo) {
  struct Case {
    bool present, busy;
    const char* as;
    const char* ct;
  };
  for (const auto& c :
       {Case{false, false, "UR", "no card on the encoder; 0 of 1 card made"},
        Case{true, true, "BY", "encoder desk1 is busy with earlier requests; 0 of 1 card made"}}) {
    auto settings = ServerSettings();
    RecordingService service;
    service.present = c.present;
    service.busy = c.busy;
    KeyDesk desk(settings, service, Wall);
    std::atomic<bool> done{false};
    Record answer;
    desk.Submit(*ParseRecord("KR|KC1|RN206|GD261216|"), [&](Record a) {
      answer = std::move(a);
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(done);
    EXPECT_EQ(answer.Value("AS"), c.as);
    EXPECT_EQ(answer.Value("CT"), c.ct);
    EXPECT_TRUE(service.made.empty());
  }
}

}  // namespace
}  // namespace toblix::pms
