// toblix-sim as a bench device, pure (no pty): faults as typed, faults
// scheduled on the N-th request, the console's commands and the wire log.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "fault_plan.h"
#include "simulator.h"
#include "wire.h"
#include "wire_log.h"

namespace toblix::sim {
namespace {

// Runs the simulated encoder the way a person at the bench would, in process. Fault texts go
// through the parser and come out as a kind, a value, a starting request and a count; faults with
// those same parts are then scheduled on a server, which is fed request frames until they fire.
// Console lines and the wire log go through a bench built on a server the test also holds, so a
// test can act on one and look at the other. Cases sharing a server depend on their order, because
// cards and pending faults carry over between steps.
struct PlanCase {
  const char* text;
  bool ok;
  Fault::Kind kind;
  int value, nth, count;
};

TEST(FaultPlans, EveryKindAndItsArgumentNumberAndCount) {
  using K = Fault::Kind;
  // Rows with ok false carry zeros that no check looks at. In the others the start and the count
  // are 1 when left out, and a missing value is 0, except for wrong-xor, which gets 0xFF. The x of
  // a hex prefix is not taken for the count's x: status:0x04x2 is status 4, twice.
  const std::vector<PlanCase> cases{
      {"no-reply", true, K::kNoReply, 0, 1, 1},         {"status:4@2x3", true, K::kStatus, 4, 2, 3},
      {"status:0x04", true, K::kStatus, 4, 1, 1},       {"status:0x04x2", true, K::kStatus, 4, 1, 2},
      {"wrong-check@5", true, K::kWrongCheck, 0, 5, 1}, {"bad-header", true, K::kBadHeader, 0, 1, 1},
      {"noise:20", true, K::kNoise, 20, 1, 1},          {"cut-reply x2", false, K::kNoReply, 0, 0, 0},
      {"cut-reply", true, K::kCutReply, 0, 1, 1},       {"lone-escape", true, K::kLoneEscape, 0, 1, 1},
      {"oversize", true, K::kOversize, 0, 1, 1},        {"delay:5000@1x2", true, K::kDelay, 5000, 1, 2},
      {"hang-up@5", true, K::kHangUp, 0, 5, 1},         {"payload:3", true, K::kPayload, 3, 1, 1},
      {"header-only", true, K::kHeaderOnly, 0, 1, 1},   {"wrong-xor@2", true, K::kWrongXor, 0xFF, 2, 1},
      {"wrong-xor:1x4", true, K::kWrongXor, 1, 1, 4},   {"short-reply:9", true, K::kShortReply, 9, 1, 1},
      {"status", false, K::kNoReply, 0, 0, 0},  // a refusal without its byte is no fault to guess at
      {"status@2x3", false, K::kNoReply, 0, 0, 0},      {"status:0", false, K::kNoReply, 0, 0, 0},
      {"status:256", false, K::kNoReply, 0, 0, 0},      {"no-reply:3", false, K::kNoReply, 0, 0, 0},
      {"no-reply@0", false, K::kNoReply, 0, 0, 0},      {"no-reply@x", false, K::kNoReply, 0, 0, 0},
      {"noreply", false, K::kNoReply, 0, 0, 0},         {"", false, K::kNoReply, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto plan = ParseFaultPlan(c.text, why);
    ASSERT_EQ(plan.has_value(), c.ok) << c.text << ": " << why;
    // A refused text has no plan to look into, so its row ends here, but the parser must have
    // filled in a reason.
    if (!plan) {
      EXPECT_FALSE(why.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(plan->fault.kind, c.kind) << c.text;
    EXPECT_EQ(plan->fault.value, c.value) << c.text;
    EXPECT_EQ(plan->nth, c.nth) << c.text;
    EXPECT_EQ(plan->count, c.count) << c.text;
  }
}

std::vector<std::uint8_t> VersionRequest() {
  return StuffFrame(InnerFrame(0x8D, {}));
}

// The status byte of each reply, in order (-1: no reply).
std::vector<int> Statuses(ProtocolServer& server, int requests) {
  std::vector<int> statuses;
  for (int i = 0; i < requests; ++i) {
    const auto replies = server.Feed(VersionRequest());
    // The status is the sixth byte, after the opening 0x7E and four header bytes. A reply too
    // short to hold it counts as none, which also keeps the index in range.
    statuses.push_back(replies.empty() || replies[0].bytes.size() < 6 ? -1 : replies[0].bytes[5]);
  }
  return statuses;
}

TEST(FaultSchedule, FiresOnTheNthRequestFromNowCountTimes) {
  ProtocolServer server;
  server.Feed(VersionRequest());  // "from now": requests before the schedule do not count
  // Both faults count from here, side by side: request 1 passes, 2 to 4 get status 7, 5 passes, 6
  // gets no reply and 7 passes.
  server.ScheduleFault({Fault::Kind::kStatus, 7}, 2, 3);
  server.ScheduleFault({Fault::Kind::kNoReply}, 6, 1);
  EXPECT_EQ(Statuses(server, 7), (std::vector<int>{0, 7, 7, 7, 0, -1, 0}));
  // A fault that has fired its full count leaves the list without being cleared.
  EXPECT_TRUE(server.PendingFaults().empty());
  server.ScheduleFault({Fault::Kind::kStatus, 9}, 3, 2);
  ASSERT_EQ(server.PendingFaults().size(), 1U);
  // The list holds how many requests still pass first, one less than the number scheduled:
  // starting at the third leaves 2.
  EXPECT_EQ(server.PendingFaults()[0].after, 2);
  server.ClearFaults();
  // Four requests take in the third and fourth, where the cleared fault would have shown as 9.
  EXPECT_EQ(Statuses(server, 4), (std::vector<int>{0, 0, 0, 0}));
}

struct ConsoleCase {
  const char* line;
  const char* reply;  // what the reply starts with
};

TEST(Console, CommandsActOnTheRunningServer) {
  ProtocolServer server;
  std::ostringstream out;
  Bench bench(server, out, {}, {0xA1, 0xB2, 0xC3, 0xD4});
  bench.SetDevice("/dev/pts/99");
  // The rows run in order on one bench, so each status row reports the card command before it. A
  // card made without a UID takes the one given to the bench, here A1B2C3D4.
  const std::vector<ConsoleCase> cases{
      {"card 4k 11223344", "ok: a new 4k card 11223344"},
      {"status", "device: /dev/pts/99\ncard: 4k 11223344\n"},
      {"card none", "ok: the card is taken away"},
      {"status", "device: /dev/pts/99\ncard: none\n"},
      {"card 1k", "ok: a new 1k card A1B2C3D4"},
      {"card 2k", "error: card takes"},
      {"card 1k 1234", "error: UID '1234'"},
      {"card load /nonexistent/card.mfd", "error: cannot read /nonexistent/card.mfd"},
      {"card save /nonexistent/card.mfd", "error: cannot write /nonexistent/card.mfd"},
      {"fault status:4@2x2 no-reply@9", "ok: fault status:4@2x2, no-reply@9x1"},
      {"fault bogus", "error: unknown fault 'bogus'"},
      {"fault no-reply x2", "error: unknown fault 'x2'"},
      {"fault", "error: fault takes"},
      {"lock events 3", "ok: the lock logs 3 events"},
      {"lock events -1", "error: lock events takes 0 to 1000"},
      {"log on", "ok: the wire log is on"},
      {"log maybe", "error: unknown command 'log maybe'"},
      {"help", "commands:\n  card none|1k|4k"},
      {"frobnicate", "error: unknown command 'frobnicate'"},
  };
  for (const auto& c : cases) {
    bool quit = false;
    const std::string reply = bench.Execute(c.line, quit);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(reply.rfind(c.reply, 0), 0U) << c.line << " gave: " << reply;
    EXPECT_FALSE(quit) << c.line;
  }
  // The status tells the faults to come, the log and the lock.
  bool quit = false;
  // The refused fault and lock lines came after the good ones, so this also shows that an error
  // leaves the earlier setting in place.
  const std::string status = bench.Execute("status", quit);
  EXPECT_NE(status.find("faults to come: status:4@2x2 no-reply@9x1"), std::string::npos) << status;
  EXPECT_NE(status.find("log: on"), std::string::npos) << status;
  EXPECT_NE(status.find("lock: logs 3 events next"), std::string::npos) << status;
  EXPECT_EQ(bench.Execute("fault clear", quit), "ok: no faults to come\n");
  EXPECT_TRUE(server.PendingFaults().empty());
  EXPECT_EQ(bench.Execute("quit", quit), "ok: quitting\n");
  EXPECT_TRUE(quit);
}

TEST(WireLog, EachExchangeByNameWithItsPayloadAndStatusMeaning) {
  ProtocolServer server;
  std::ostringstream out;
  Bench bench(server, out, {}, {0xA1, 0xB2, 0xC3, 0xD4});
  // With no card on the encoder, the card serial request below is answered with status 0x01.
  server.InsertCard(std::nullopt);
  server.Feed(VersionRequest());
  EXPECT_EQ(out.str(), "") << "the log is off until asked for";
  bench.SetLog(true);
  server.Feed(StuffFrame(InnerFrame(0x90, {})));
  // The fault spoils only the check value, so the log must still give status 0x00 and the payload,
  // with the fault named beside them.
  server.ScheduleFault({Fault::Kind::kWrongCheck}, 1, 1);
  server.Feed(VersionRequest());
  // A frame that ends right after two header bytes has no command to name, so it is logged as
  // damaged.
  server.Feed(std::vector<std::uint8_t>{0x7E, 0xFF, 0x03, 0x7E});
  const std::string log = out.str();
  const std::vector<std::string> expected{
      "> card serial  payload -\n", "< status 0x01 no card on the encoder  payload -\n",
      "> version  payload -\n",     "< status 0x00 ok  payload 65 00  (fault wrong-check)\n",
      "> a damaged frame",
  };
  // Each line is looked for anywhere in the log, so their order is not checked.
  for (const auto& line : expected) EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  // Every line starts with a time stamp.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // The length comes first so that the indexes after it stay inside the line; the marks fit a
    // stamp such as 14:30:58.123.
    EXPECT_TRUE(line.size() > 13 && line[2] == ':' && line[5] == ':' && line[8] == '.') << line;
  }
}

}  // namespace
}  // namespace toblix::sim
