// Replies that come late or leave a tail on the line: no reply is ever taken
// for another exchange's.
#include <chrono>

#include "link/card_commands.h"
#include "link/sim_fixture.h"

namespace toblix::testing {
namespace {

using Clock = std::chrono::steady_clock;

SectorKey TransportKey() {
  return Scrambled("FFFFFFFFFFFF");
}

class LateReply : public SimFixture {
 protected:
  // Blocks 4 and 5 told apart by their bytes.
  void FillBlocks(sim::ProtocolServer& server) {
    server.WithCard([](sim::CardModel* card) {
      card->Poke(4, Filled(0x44));
      card->Poke(5, Filled(0x55));
    });
  }
};

// The encoder answers a block read after the read time-out: the next read,
// of another block, gets its own block, never the late one.
TEST_F(LateReply, ALateReplyIsNeverReadAsTheNext) {
  const struct {
    const char* name;
    int baud;  // 0: as fast as the pty goes
  } cases[] = {{"unpaced", 0}, {"paced at 57600 baud", 57600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedEncoder encoder(sim::PtyOptions{c.baud});
    encoder.server.InsertCard(sim::CardModel(sim::CardModel::Size::k1K, kUid));
    FillBlocks(encoder.server);
    MapPort(kPort, encoder.Path());
    encoder.server.QueueFault({sim::Fault::Kind::kDelay, 4300, kCommandReadBlock});

    BlockReply first{};
    EXPECT_EQ(ReadBlock(TransportKey(), 4, first), kTimeout);
    BlockReply second{};
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(ReadBlock(TransportKey(), 5, second), kOk);
    // The late reply came 0.3 s into this read, then 0.5 s of quiet.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_TRUE(std::all_of(second.begin(), second.begin() + 16, [](std::uint8_t b) { return b == 0x55; }));
    EXPECT_EQ(encoder.server.History().size(), 2U);
  }
}

// What makes a line owe a wait, and what settles it again: the wait is the
// line going quiet for at least half a second.
TEST_F(LateReply, AFailedExchangeMakesTheNextWaitForQuiet) {
  FillBlocks(Server());
  const struct {
    const char* name;
    sim::Fault fault;
    ResultCode first;
  } cases[] = {{"a damaged reply", {sim::Fault::Kind::kWrongCheck, 0, 0}, kBadCheck},
               {"a bad header", {sim::Fault::Kind::kBadHeader, 0, 0}, kBadHeader},
               {"no reply", {sim::Fault::Kind::kNoReply, 0, 0}, kTimeout}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server().QueueFault(c.fault);
    BlockReply reply{};
    EXPECT_EQ(ReadBlock(TransportKey(), 4, reply), c.first);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(ReadBlock(TransportKey(), 5, reply), kOk);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(reply[0], 0x55);
  }
}

// A host killed in the middle of a reply leaves its tail, closing delimiter
// and all, for the next host: the next reply is still read as itself.
TEST_F(LateReply, TheTailOfAnEarlierReplyBeforeTheReply) {
  FillBlocks(Server());
  for (int block : {4, 5}) {
    Server().QueueFault({sim::Fault::Kind::kStrayTail, 0, 0});
    BlockReply reply{};
    ASSERT_EQ(ReadBlock(TransportKey(), static_cast<std::uint8_t>(block), reply), kOk) << block;
    EXPECT_EQ(reply[0], block == 4 ? 0x44 : 0x55);
  }
}

}  // namespace
}  // namespace toblix::testing
