#include "link_session.h"

#include <gtest/gtest.h>

namespace toblix::pms {
namespace {

using namespace std::chrono_literals;

const WallTime kWall{{2026, 12, 14}, {13, 12, 53}};

std::vector<std::string> Types(const std::vector<Record>& records) {
  std::vector<std::string> types;
  for (const auto& r : records) types.push_back(r.type);
  return types;
}

Record Of(const char* body) {
  return *ParseRecord(body);
}

TEST(LinkSession, StartsTheLinkWithItsDescription) {
  LinkSession session(60s, "KC", "2.1");
  const auto step = session.Start(Clock::time_point{} + 1h, kWall);
  EXPECT_EQ(Types(step.send), (std::vector<std::string>{"LS", "LD", "LR", "LR", "LR", "LR", "LR", "LA"}));
  EXPECT_EQ(EncodeRecord(step.send[1]), "\x02LD|DA261214|TI131253|V#2.1|IFKC|\x03");
  EXPECT_EQ(EncodeRecord(step.send[2]), "\x02LR|RIKR|FLK#KCKTRNWSDADTG#GNGAGDTIKO|\x03");
  EXPECT_FALSE(session.linked());
  EXPECT_FALSE(step.close);
}

TEST(LinkSession, WhatEachPmsRecordDoes) {
  struct Case {
    const char* record;
    std::vector<std::string> sent;
    std::size_t requests;
    bool close;
    bool linked;
  };
  const Case cases[] = {
      {"LA|", {}, 0, false, true},
      {"LD|DA261214|TI101010|V#1|", {}, 0, false, true},
      {"LS|DA261214|TI101010|", {"LD", "LR", "LR", "LR", "LR", "LR", "LA"}, 0, false, true},
      {"LE|", {"LE"}, 0, true, false},
      {"KR|RN206|", {}, 1, false, false},
      {"KM|RN206|", {}, 1, false, false},
      {"KD|RN206|", {}, 1, false, false},
      {"KZ|KC1|", {}, 1, false, false},
      {"PS|RN206|", {}, 0, false, false},  // another interface's record: ignored
  };
  for (const auto& c : cases) {
    LinkSession session(60s, "KC", "1.0");
    const auto t0 = Clock::time_point{} + 1h;
    session.Start(t0, kWall);
    const auto step = session.Receive(Of(c.record), t0 + 1s, kWall);
    EXPECT_EQ(Types(step.send), c.sent) << c.record;
    EXPECT_EQ(step.requests.size(), c.requests) << c.record;
    EXPECT_EQ(step.close, c.close) << c.record;
    EXPECT_EQ(session.linked(), c.linked) << c.record;
  }
}

TEST(LinkSession, AnLsMidSessionDescribesTheLinkAgainAndKeepsGoing) {
  LinkSession session(60s, "KC", "1.0");
  const auto t0 = Clock::time_point{} + 1h;
  session.Start(t0, kWall);
  session.Receive(Of("LA|"), t0 + 1s, kWall);
  const auto again = session.Receive(Of("LS|"), t0 + 2s, kWall);
  EXPECT_EQ(again.event, "link restarted by the PMS");
  EXPECT_EQ(again.send.front().type, "LD");
  EXPECT_EQ(session.Receive(Of("KR|RN206|"), t0 + 3s, kWall).requests.size(), 1u);
}

TEST(LinkSession, KeepAliveEveryPeriodAndDropAfterThreeSilentOnes) {
  LinkSession session(10s, "KC", "1.0");
  const auto t0 = Clock::time_point{} + 1h;
  session.Start(t0, kWall);
  EXPECT_TRUE(session.Tick(t0 + 9s, kWall).send.empty());
  EXPECT_EQ(session.NextDeadline(), t0 + 10s);
  EXPECT_EQ(Types(session.Tick(t0 + 10s, kWall).send), std::vector<std::string>{"LA"});
  EXPECT_TRUE(session.Tick(t0 + 15s, kWall).send.empty());
  EXPECT_FALSE(session.Silent(t0 + 10s));
  EXPECT_TRUE(session.Silent(t0 + 11s));
  // The PMS is heard at 25 s: silence counts from there.
  session.Receive(Of("LA|"), t0 + 25s, kWall);
  EXPECT_FALSE(session.Tick(t0 + 54s, kWall).close);
  const auto drop = session.Tick(t0 + 55s, kWall);
  EXPECT_TRUE(drop.close);
  EXPECT_NE(drop.event.find("3 keep-alive periods"), std::string::npos);
  // Ended: nothing more is sent or taken until the next start.
  EXPECT_TRUE(session.Receive(Of("KR|RN206|"), t0 + 56s, kWall).requests.empty());
  EXPECT_EQ(session.Start(t0 + 60s, kWall).send.front().type, "LS");
}

}  // namespace
}  // namespace toblix::pms
