// The encoder on the network, through the exports as a host calls them: the
// simulator behind its own listeners and behind ser2net, raw and RFC 2217.
// The link, a guest card issued and read back, the event log, and the link
// faults of the encoder's side.
#include <gtest/gtest.h>
#include <toblix.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>

#include "lock.h"
#include "network_fixture.h"

namespace toblix::testing {
namespace {

constexpr int kPort = 5;
constexpr char kKey[] = "FFFFFFFFFFFF";
constexpr std::array<std::uint8_t, 4> kUid{0xA1, 0xB2, 0xC3, 0xD4};

class Routes : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    UnmapAllPorts();
    encoder_ = std::make_unique<NetworkEncoder>(GetParam());
    std::string why;
    if (!encoder_->Start(why)) TOBLIX_SKIP_OR_FAIL(why);
    encoder_->Server().InsertCard(sim::CardModel(sim::CardModel::Size::k1K, kUid));
    MapPort(kPort, encoder_->Url());
  }

  std::int32_t Link() {
    std::array<char, 16> version{};
    const std::int32_t found = LinkEncoder(kPort + 1, 0, 0, kPort, 0, 0, 0, version.data(), 0, 0);
    EXPECT_STREQ(version.data(), "57EN1.01");
    return found;
  }

  std::unique_ptr<NetworkEncoder> encoder_;
};

TEST_P(Routes, LinkGuestCardAndEventLog) {
  EXPECT_EQ(Link(), kPort);

  ASSERT_EQ(KeyCard(kPort, 1001, 4, 0, kKey, "12", 0, "abc", "00010200305", "", "", "09-12-31", "14:30:58", 2,
                    1, 0, 10, 0, 0, 0, 0, 1, 0, 0, 7),
            TOBLIX_OK);
  std::int32_t card_number = 0;
  std::int32_t level = 0;
  std::array<char, 8> code16{};
  std::array<char, 16> date{};
  ASSERT_EQ(ReadMessage(kPort, 4, 0, &card_number, 0, &level, kKey, code16.data(), 0, date.data()),
            TOBLIX_OK);
  EXPECT_EQ(card_number, 1001);
  EXPECT_EQ(level, 2);
  EXPECT_STREQ(code16.data(), "12");
  EXPECT_STREQ(date.data(), "09-12-31");

  encoder_->Server().InsertCard(sim::CardModel(sim::CardModel::Size::k1K, kUid));
  ASSERT_EQ(FormatDataRegister(kPort, 77, 4, 0, kKey, "1A2B", 0, "1", nullptr, nullptr, 0, 0, 0, 0, 0, 0),
            TOBLIX_OK);
  const auto events = sim::SyntheticLockEvents(30);
  const int logged = encoder_->Server().WithCard([&](sim::CardModel* card) {
    return sim::LockLogEvents(*card, 4, {0xAB, 103, 0x1234, 5}, events);
  });
  ASSERT_EQ(logged, 30);
  std::int32_t info_word = 0, count = 0, listed = 0, status_bits = 0, info_read = 0;
  std::array<char, 8> register_code{};
  std::array<char, 32> room_count{};
  std::vector<char> list(19 + 30 * 64);
  ASSERT_EQ(ReadRecord(kPort, 4, 0, &info_word, &count, &listed, &status_bits, &info_read, kKey,
                       register_code.data(), room_count.data(), list.data()),
            TOBLIX_OK);
  EXPECT_EQ(count, logged);
  EXPECT_EQ(std::strlen(list.data()), 17U + 30U * static_cast<std::size_t>(logged));
}

// No reply and a reply cut before its end wait out the read time-out; a
// server that closes the connection mid-reply is a vanished device, given
// up at once.
TEST_P(Routes, LinkFaultsOfTheEncoderSide) {
  struct Case {
    const char* what;
    sim::Fault fault;
  };
  const Case cases[] = {
      {"no reply", {sim::Fault::Kind::kNoReply, 0, 0x8D}},
      {"a reply cut before its closing delimiter", {sim::Fault::Kind::kCutReply, 0, 0x8D}},
  };
  ASSERT_EQ(Link(), kPort);
  std::array<char, 16> version{};
  for (const Case& c : cases) {
    encoder_->Server().QueueFault(c.fault);
    EXPECT_EQ(GetEquipmentVersion(0, version.data()), TOBLIX_TIMEOUT) << c.what;
    // The next exchange is clean again.
    EXPECT_EQ(GetEquipmentVersion(0, version.data()), TOBLIX_OK) << "after " << c.what;
  }

  encoder_->Server().QueueFault({sim::Fault::Kind::kHangUp, 0, 0x8D});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetEquipmentVersion(0, version.data()), TOBLIX_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3))
      << "a closed connection was waited out like a silent line";
  EXPECT_NE(GetEquipmentVersion(0, version.data()), TOBLIX_OK) << "the encoder is gone";
}

// One connection per export call: a guest card's exchanges, a read's, a
// scan that finds the encoder at once (its probe and the end of operation)
// each take one; between calls none is held, so every call can connect to
// a listener that serves one client at a time. (Through the simulator's
// listeners, which count their connections; ser2net does not.)
TEST(OneConnectionPerCall, EachCallKeepsOneConnectionFromItsFirstExchangeToItsLast) {
  for (const Route route : {Route::kSimRaw, Route::kSimTelnet}) {
    SCOPED_TRACE(RouteName(route));
    UnmapAllPorts();
    NetworkEncoder encoder(route);
    std::string why;
    ASSERT_TRUE(encoder.Start(why)) << why;
    encoder.Server().InsertCard(sim::CardModel(sim::CardModel::Size::k1K, kUid));
    MapPort(kPort, encoder.Url());
    struct Call {
      const char* what;
      std::function<std::int32_t()> call;
      std::int32_t expected;
    };
    std::int32_t card_number = 0, level = 0;
    std::array<char, 8> code16{};
    std::array<char, 16> date{}, version{};
    const Call calls[] = {
        {"LinkEncoder",
         [&] { return LinkEncoder(kPort + 1, 0, 0, kPort, 0, 0, 0, version.data(), 0, 0); },
         kPort},
        {"KeyCard", [] {
           return KeyCard(kPort, 1001, 4, 0, kKey, "12", 0, "abc", "00010200305", "", "", "09-12-31", "14:30:58",
                          2, 1, 0, 10, 0, 0, 0, 0, 1, 0, 0, 7);
         }, TOBLIX_OK},
        {"ReadMessage",
         [&] { return ReadMessage(kPort, 4, 0, &card_number, 0, &level, kKey, code16.data(), 0, date.data()); },
         TOBLIX_OK},
        {"KeyCard again", [] {
           return KeyCard(kPort, 1002, 4, 0, kKey, "12", 0, "abc", "00010200305", "", "", "09-12-31", "14:30:58",
                          2, 1, 0, 10, 0, 0, 0, 0, 1, 0, 0, 7);
         }, TOBLIX_OK},
    };
    for (const Call& c : calls) {
      const int before = encoder.Connections();
      EXPECT_EQ(c.call(), c.expected) << c.what;
      EXPECT_EQ(encoder.Connections() - before, 1) << c.what;
    }
    EXPECT_EQ(card_number, 1001);
  }
}

INSTANTIATE_TEST_SUITE_P(Network, Routes,
                         ::testing::Values(Route::kSimRaw, Route::kSimTelnet, Route::kSer2netRaw,
                                           Route::kSer2netTelnet),
                         [](const ::testing::TestParamInfo<Route>& info) { return RouteName(info.param); });

}  // namespace
}  // namespace toblix::testing
