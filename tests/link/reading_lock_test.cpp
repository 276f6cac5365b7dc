// The simulator's lock on a card model: the register information block and
// the event records where the reader looks for them.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "lock.h"
#include "simulator.h"

namespace toblix::sim {
namespace {

constexpr std::array<std::uint8_t, 4> kUid{0x11, 0x22, 0x33, 0x44};
constexpr Block kTransportTrailer{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                  0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The first block of a data-register card: card type 0x23, date mode 5 with
// low bits 3, the type byte naming the register information block.
Block DataRegisterHeader(std::uint8_t type_byte, std::uint8_t mode_byte = 0xA3) {
  return Block{0x2B, 0x1A, 0x23, mode_byte, 0, 0, 0, 7, type_byte, 0, 0, 0, 0, 0, 0, 0xAB};
}

CardModel CardWithHeader(CardModel::Size size, int header_block, std::uint8_t type_byte) {
  CardModel card(size, kUid);
  card.Poke(header_block, DataRegisterHeader(type_byte));
  return card;
}

constexpr LockEvent kSample{12345678, 9, 12, 31, 14, 30, 58};

TEST(LockLogEvents, RefusesACardWithoutADataRegisterHeader) {
  struct Case {
    const char* what;
    Block header;
    int header_block;
  };
  const Block key_card{0x12, 0x00, 0x02, 0x09, 0, 0, 0, 5, 6};
  const Case cases[] = {
      {"a blank block", Block{}, 4},
      {"a guest card header", key_card, 4},
      {"mode byte low bits not 3", DataRegisterHeader(6, 0xA0), 4},
      {"type byte names a trailer", DataRegisterHeader(7), 5},
      {"type byte names block 0", DataRegisterHeader(0), 4},
      {"type byte beyond a 1K card", DataRegisterHeader(64), 4},
  };
  for (const Case& c : cases) {
    CardModel card(CardModel::Size::k1K, kUid);
    card.Poke(c.header_block, c.header);
    const std::vector<std::uint8_t> before = card.Dump();
    EXPECT_EQ(LockLogEvents(card, c.header_block, {}, std::span(&kSample, 1)), kLockNoDataRegister) << c.what;
    EXPECT_EQ(card.Dump(), before) << c.what << ": the card was written";
  }
  CardModel card(CardModel::Size::k1K, kUid);
  for (const int block : {-1, 0, 3, 64}) {
    EXPECT_EQ(LockLogEvents(card, block, {}, std::span(&kSample, 1)), kLockNoDataRegister) << block;
  }
}

TEST(LockLogEvents, WritesTheRegisterInformationWordsLowByteFirst) {
  CardModel card = CardWithHeader(CardModel::Size::k1K, 4, 6);
  const LockRegister reg{0xABCD, 103, 0x1234, 0xFFFF};  // status bits beyond bit 10 are dropped
  const std::vector<LockEvent> events(3, kSample);
  ASSERT_EQ(LockLogEvents(card, 4, reg, events), 3);
  // Bit 15 of the status word set: the count is in bytes 8-9.
  const Block expected{0xCD, 0xAB, 0x67, 0x00, 0xFF, 0x87, 0x34, 0x12, 0x03, 0x00, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(card.Peek(6), expected);
}

TEST(LockLogEvents, TwoRecordsPerBlockCardNumberThenPackedTime) {
  CardModel card = CardWithHeader(CardModel::Size::k1K, 4, 6);
  const LockEvent second{0xFFFFFFFF, 2000, 1, 1, 0, 0, 1};  // four-digit year; the odd second rounds down
  const LockEvent third{1, 99, 1, 2, 3, 4, 6};
  const std::vector<LockEvent> events{kSample, second, third};
  ASSERT_EQ(LockLogEvents(card, 4, {}, events), 3);
  const Block block8{0x00, 0xBC, 0x61, 0x4E, 0x13, 0x9F, 0x73, 0xDD,
                     0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x21, 0x00, 0x00};
  const Block block9{0x00, 0x00, 0x00, 0x01, 0xC6, 0x22, 0x18, 0x83, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(card.Peek(8), block8);
  EXPECT_EQ(card.Peek(9), block9);  // an odd last event leaves the second half zero
  EXPECT_EQ(card.Peek(10), Block{});
}

// The blocks that hold events, in the order of the card's writes.
std::vector<int> BlocksWritten(const CardModel& before, const CardModel& after) {
  std::vector<int> blocks;
  for (int block = 0; block < after.BlockCount(); ++block) {
    if (before.Peek(block) != after.Peek(block)) blocks.push_back(block);
  }
  return blocks;
}

TEST(LockLogEvents, FillsTheDataBlocksTheReaderScansAndNothingElse) {
  struct Case {
    CardModel::Size size;
    int header_block;
    int capacity;                     // events that fit
    std::vector<int> first_blocks;    // where the first events go
    std::vector<int> skipped_blocks;  // the header's blocks and the register block
  };
  const Case cases[] = {
      // 1K: blocks 4-63 less 15 trailers and the header's three data blocks: 42 blocks.
      {CardModel::Size::k1K, 4, 84, {8, 9, 10, 12, 13}, {4, 5, 6}},
      {CardModel::Size::k1K, 8, 84, {4, 5, 6, 12, 13, 14, 16}, {8, 9, 10}},
      // 4K: blocks 4-255 less 39 trailers and three: 210 blocks.
      {CardModel::Size::k4K, 4, 420, {8, 9, 10, 12}, {4, 5, 6}},
      // A header in a 16-block sector: the four blocks jumped are all data blocks.
      {CardModel::Size::k4K, 128, 418, {4, 5, 6, 8, 126, 132}, {128, 129, 130, 131}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header_block);
    CardModel card = CardWithHeader(c.size, c.header_block, static_cast<std::uint8_t>(c.header_block + 2));
    const CardModel blank = card;
    const std::vector<LockEvent> events = SyntheticLockEvents(c.capacity + 7);
    EXPECT_EQ(LockLogEvents(card, c.header_block, {}, events), c.capacity);

    const std::vector<int> written = BlocksWritten(blank, card);
    const std::set<int> written_set(written.begin(), written.end());
    // Every event block plus the register block, which a card header precedes.
    EXPECT_EQ(written.size(), static_cast<std::size_t>(c.capacity / 2 + 1));
    for (const int block : c.first_blocks) EXPECT_TRUE(written_set.count(block)) << block;
    EXPECT_TRUE(written_set.count(c.header_block + 2)) << "the register block";
    for (const int block : c.skipped_blocks) {
      if (block == c.header_block + 2) continue;
      EXPECT_FALSE(written_set.count(block)) << block;
    }
    for (int block = 0; block < card.BlockCount(); ++block) {
      if (!CardModel::IsTrailer(block)) continue;
      ASSERT_EQ(card.Peek(block), kTransportTrailer) << block;
    }
    EXPECT_EQ(card.Peek(c.header_block), blank.Peek(c.header_block));
    EXPECT_EQ(card.Peek(0), blank.Peek(0));
  }
}

// The lock opens sectors with the register's key alone: a sector that
// another key opens (here a guest card in sector 1 and a re-keyed sector 3)
// keeps its content, and the events go where the reader's key reads them.
TEST(LockLogEvents, WritesOnlySectorsTheRegistersKeyOpens) {
  CardModel card = CardWithHeader(CardModel::Size::k1K, 8, 10);
  Block rekeyed = kTransportTrailer;
  std::fill_n(rekeyed.begin(), 6, 0xA1);
  const Block guest{0x12, 0x00, 0x80, 0x4C, 0, 0, 0x10, 0x92};
  for (const int trailer : {7, 15}) card.Poke(trailer, rekeyed);
  for (const int block : {4, 5}) card.Poke(block, guest);
  const CardModel before = card;
  // 1K: 42 data blocks as the reader scans them, less sectors 1 and 3 (six).
  EXPECT_EQ(LockLogEvents(card, 8, {}, SyntheticLockEvents(100)), 72);
  for (const int block : {4, 5, 6, 12, 13, 14}) EXPECT_EQ(card.Peek(block), before.Peek(block)) << block;
  const std::vector<int> written = BlocksWritten(before, card);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front(), 10);  // the register block
  EXPECT_EQ(written[1], 16);       // the first data block the register's key opens
}

TEST(LockLogEvents, NoEventsStillWritesTheRegisterBlock) {
  CardModel card = CardWithHeader(CardModel::Size::k1K, 4, 6);
  EXPECT_EQ(LockLogEvents(card, 4, {0x12, 0, 0, 0}, {}), 0);
  EXPECT_EQ(card.Peek(6)[0], 0x12);
  EXPECT_EQ(card.Peek(6)[5], 0x80);  // count 0 in bytes 8-9
  EXPECT_EQ(card.Peek(8), Block{});
}

TEST(SyntheticLockEvents, DistinctCardNumbersAndValidTimes) {
  const std::vector<LockEvent> events = SyntheticLockEvents(500, 1000);
  ASSERT_EQ(events.size(), 500u);
  std::set<std::uint32_t> numbers;
  for (const LockEvent& e : events) {
    numbers.insert(e.card_number);
    EXPECT_TRUE(e.year >= 9 && e.year <= 99 && e.month >= 1 && e.month <= 12 && e.day >= 1 && e.day <= 28 &&
                e.hour < 24 && e.minute < 60 && e.second < 60 && e.second % 2 == 0)
        << e.card_number;
  }
  EXPECT_EQ(numbers.size(), 500u);
  EXPECT_EQ(events.front().card_number, 1000u);
  EXPECT_NE(events[0].minute, events[1].minute);
}

}  // namespace
}  // namespace toblix::sim
