// ReadRecord end to end: a data-register card issued through the exports,
// filled by the simulator's lock, read back through the simulated encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "link/reading_exports.h"
#include "lock.h"

namespace toblix::testing {
namespace {

constexpr std::size_t kListBuffer = 19 + 30 * 300 + 64;

// The nine outputs, each primed with a sentinel.
struct RecordOutputs {
  std::int32_t info_word = kSentinel, count = kSentinel, listed = kSentinel, status_bits = kSentinel,
               info_read = kSentinel;
  std::vector<char> code16 = std::vector<char>(16, kSentinelByte);
  std::vector<char> room_count = std::vector<char>(32, kSentinelByte);
  std::vector<char> list = std::vector<char>(kListBuffer, kSentinelByte);

  [[nodiscard]] bool Untouched() const {
    const RecordOutputs fresh;
    return info_word == kSentinel && count == kSentinel && listed == kSentinel && status_bits == kSentinel &&
           info_read == kSentinel && code16 == fresh.code16 && room_count == fresh.room_count &&
           list == fresh.list;
  }
};

// The text in a buffer; none when the buffer was not written. Fails the test
// when anything follows the terminator.
std::optional<std::string> Written(const std::vector<char>& buffer) {
  const std::size_t n = ::strnlen(buffer.data(), buffer.size());
  if (n == buffer.size()) return std::nullopt;
  const auto past = std::find_if(buffer.begin() + static_cast<std::ptrdiff_t>(n) + 1, buffer.end(),
                                 [](char c) { return c != kSentinelByte; });
  EXPECT_EQ(past, buffer.end()) << "written past the text";
  return std::string(buffer.data(), n);
}

std::int32_t ReadRecordInto(std::int32_t header_block, RecordOutputs& out, const char* key = kTransportKey,
                            std::int32_t diversify = 0) {
  return TOBLIX_EXPORT(ReadRecord)(ReadingFixture::kEncoderPort, header_block, diversify, &out.info_word,
                                   &out.count, &out.listed, &out.status_bits, &out.info_read, key,
                                   out.code16.data(), out.room_count.data(), out.list.data());
}

// The texts as a host expects them, worked out here from the event itself.
std::string Line(const sim::LockEvent& e) {
  std::array<char, 64> line{};
  std::snprintf(line.data(), line.size(), "%010u10U%02d-%02d-%02d%02d:%02d:%02d0", e.card_number, e.year,
                e.month, e.day, e.hour, e.minute, e.second / 2 * 2);
  return line.data();
}

std::string RoomCount(int room_code, int count) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "01%02d%02d%03d00%03d", room_code / 3200 + 1,
                room_code % 3200 / 100 + 1, room_code % 100, count);
  return text.data();
}

std::string List(int room_code, int count, const std::vector<sim::LockEvent>& listed) {
  std::string list = "###" + RoomCount(room_code, count);
  for (const sim::LockEvent& e : listed) list += Line(e);
  return list;
}

constexpr sim::LockEvent kSample{12345678, 9, 12, 31, 14, 30, 58};
constexpr sim::LockRegister kRegister{0xAB, 103, 0x1234, 5};
const std::string kZeroLine = "000000000010U00-00-0000:00:000";

class ReadRecordTest : public ReadingFixture {
 protected:
  // A fresh card issued as a data register from header_block, then filled by
  // the lock. Returns how many events the lock logged.
  int LoggedCard(std::vector<sim::LockEvent> events, int header_block = 4,
                 sim::CardModel::Size size = sim::CardModel::Size::k1K, sim::LockRegister reg = kRegister) {
    Server().InsertCard(sim::CardModel(size, kUid));
    const std::int32_t issued = TOBLIX_EXPORT(FormatDataRegister)(
        kPort, 77, header_block, 0, kTransportKey, "1A2B", 0, "1", nullptr, nullptr, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(issued, 0);
    const int logged = Server().WithCard(
        [&](sim::CardModel* card) { return sim::LockLogEvents(*card, header_block % 256, reg, events); });
    Server().ClearHistory();
    return logged;
  }

  // The block reads after the header and the register block.
  std::vector<int> DataBlocksRead() {
    std::vector<int> blocks = BlocksRead();
    blocks.erase(blocks.begin(), blocks.begin() + std::min<std::ptrdiff_t>(2, std::ssize(blocks)));
    return blocks;
  }
};

TEST_F(ReadRecordTest, OneRecordByteForByte) {
  ASSERT_EQ(LoggedCard({kSample}), 1);
  RecordOutputs out;
  ASSERT_EQ(ReadRecordInto(4, out), 0);
  EXPECT_EQ(Written(out.code16), "ab");
  EXPECT_EQ(Written(out.room_count), "01010200300001");
  EXPECT_EQ(Written(out.list), "###01010200300001001234567810U09-12-3114:30:580");
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(out.listed, 1);
  EXPECT_EQ(out.status_bits, 5);
  EXPECT_EQ(out.info_word, 0x1234);
  EXPECT_EQ(out.info_read, 1);
  EXPECT_EQ(BlocksRead().front(), 4);
  EXPECT_EQ(BlocksRead()[1], 6);  // the header's type byte: its first block + 2
  EXPECT_TRUE(EndOperationSent());
}

// As toblix-sim runs it: the lock acts on the card after each end of
// operation, here the one that closes the issuing of the data register.
TEST_F(ReadRecordTest, ALockThatActsAtTheEndOfOperation) {
  const std::vector<sim::LockEvent> events = sim::SyntheticLockEvents(5, 900);
  Server().OnEndOperation([&](sim::CardModel& card) { sim::LockLogEvents(card, 8, kRegister, events); });
  ASSERT_EQ(TOBLIX_EXPORT(FormatDataRegister)(kPort, 1, 8, 0, kTransportKey, "1", 0, "1", nullptr, nullptr, 0,
                                              0, 0, 0, 0, 0),
            0);
  RecordOutputs out;
  ASSERT_EQ(ReadRecordInto(8, out), 0);
  EXPECT_EQ(Written(out.list), List(103, 5, events));
  Server().OnEndOperation(nullptr);
}

TEST_F(ReadRecordTest, RegisterWordsAsTexts) {
  struct Case {
    sim::LockRegister reg;
    const char* code16;
    const char* room_count;
  };
  const Case cases[] = {
      {{0x00AB, 0, 0, 0}, "ab", "01010100000001"},
      {{0, 65535, 0xFFFF, 0x7FF}, "0", "01211603500001"},
      {{0xFFFF, 3200, 1, 0}, "ffff", "01020100000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code16);
    ASSERT_EQ(LoggedCard({kSample}, 4, sim::CardModel::Size::k1K, c.reg), 1);
    RecordOutputs out;
    ASSERT_EQ(ReadRecordInto(4, out), 0);
    EXPECT_EQ(Written(out.code16), c.code16);
    EXPECT_EQ(Written(out.room_count), c.room_count);
    EXPECT_EQ(out.info_word, c.reg.info_word);
    EXPECT_EQ(out.status_bits, c.reg.status_bits);
  }
}

TEST_F(ReadRecordTest, NoRecordsNoListAndNoEndOfOperation) {
  ASSERT_EQ(LoggedCard({}), 0);
  RecordOutputs out;
  ASSERT_EQ(ReadRecordInto(4, out), 0);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.listed, 0);
  EXPECT_EQ(out.info_read, 1);
  EXPECT_EQ(Written(out.code16), "ab");
  EXPECT_EQ(Written(out.room_count), "01010200300000");
  EXPECT_EQ(out.list, RecordOutputs().list);
  EXPECT_EQ(BlocksRead(), (std::vector<int>{4, 6}));
  EXPECT_FALSE(EndOperationSent());
}

TEST_F(ReadRecordTest, ScanOrderOnA1KCard) {
  struct Case {
    std::int32_t header_block;
    std::vector<int> first_reads;
    std::size_t reads;  // every block number to 255 that is not a trailer, less those jumped
  };
  const Case cases[] = {
      {4, {8, 9, 10, 12, 13, 14, 16}, 210},
      {8, {4, 5, 6, 12, 13, 14, 16}, 210},  // 7 is a trailer and becomes 8, the header: 12
      // Compared whole, 260 never matches a block number: nothing is jumped.
      {260, {4, 5, 6, 8, 9, 10, 12}, 213},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header_block);
    LoggedCard({kSample}, c.header_block);
    RecordOutputs out;
    ASSERT_EQ(ReadRecordInto(c.header_block, out), 0);
    const std::vector<int> all = BlocksRead();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], c.header_block % 256);
    EXPECT_EQ(all[1], c.header_block % 256 + 2);
    const std::vector<int> data = DataBlocksRead();
    ASSERT_GE(data.size(), c.first_reads.size());
    EXPECT_EQ(std::vector<int>(data.begin(), data.begin() + std::ssize(c.first_reads)), c.first_reads);
    // The 1K card refuses every block past 63, so the scan runs to the end.
    EXPECT_EQ(data.size(), c.reads);
    EXPECT_TRUE(std::is_sorted(data.begin(), data.end()));
    EXPECT_EQ(data.back(), 254);
    for (const int block : data) {
      EXPECT_FALSE(sim::CardModel::IsTrailer(block)) << block;
      const bool jumped = c.header_block < 256 && block >= c.header_block && block < c.header_block + 4;
      EXPECT_FALSE(jumped) << block;
    }
  }
}

// On a 4K card the scan runs into the 16-block sectors: the header block's
// four are jumped even when that lands on a trailer (139 gives 143, which is
// read), and a trailer is stepped over only before the jump.
TEST_F(ReadRecordTest, TheHeaderJumpInTheSixteenBlockSectors) {
  const struct {
    std::int32_t header_block;
    std::vector<int> around;  // the data reads from the one before the jump on
  } cases[] = {
      {139, {138, 143, 144, 145}},
      {130, {129, 134, 135}},
      {124, {122, 128, 129}},  // 123 is a trailer and becomes 124, the header: 128
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header_block);
    LoggedCard({kSample}, c.header_block, sim::CardModel::Size::k4K);
    RecordOutputs out;
    ASSERT_EQ(ReadRecordInto(c.header_block, out), 0);
    const std::vector<int> data = DataBlocksRead();
    const auto from = std::find(data.begin(), data.end(), c.around.front());
    ASSERT_NE(from, data.end());
    ASSERT_GE(data.end() - from, std::ssize(c.around));
    EXPECT_EQ(std::vector<int>(from, from + std::ssize(c.around)), c.around);
    EXPECT_TRUE(EndOperationSent());
  }
}

TEST_F(ReadRecordTest, AFull1KCardAndACountBeyondIt) {
  const std::vector<sim::LockEvent> events = sim::SyntheticLockEvents(100, 4000000000u);
  ASSERT_EQ(LoggedCard(events), 84);  // 42 data blocks
  const std::vector<sim::LockEvent> on_card(events.begin(), events.begin() + 84);
  RecordOutputs full;
  ASSERT_EQ(ReadRecordInto(4, full), 0);
  EXPECT_EQ(full.count, 84);
  EXPECT_EQ(Written(full.list), List(103, 84, on_card));

  // The count in bits 14-0 of the status word, larger than the card holds:
  // only the records read are listed.
  Poke(6, sim::Block{0xAB, 0, 103, 0, 100, 0x00, 0x34, 0x12});
  Server().ClearHistory();
  RecordOutputs beyond;
  ASSERT_EQ(ReadRecordInto(4, beyond), 0);
  EXPECT_EQ(beyond.count, 100);
  EXPECT_EQ(beyond.status_bits, 100);
  EXPECT_EQ(beyond.listed, 1);
  EXPECT_EQ(Written(beyond.room_count), RoomCount(103, 100));
  EXPECT_EQ(Written(beyond.list), List(103, 100, on_card));
  EXPECT_TRUE(EndOperationSent());
}

TEST_F(ReadRecordTest, A4KCardListsAtMost240Records) {
  struct Case {
    int events;
    std::size_t listed;
  };
  const Case cases[] = {{1, 1}, {239, 239}, {240, 240}, {241, 240}, {300, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    const std::vector<sim::LockEvent> events = sim::SyntheticLockEvents(c.events, 7);
    ASSERT_EQ(LoggedCard(events, 4, sim::CardModel::Size::k4K), c.events);
    RecordOutputs out;
    ASSERT_EQ(ReadRecordInto(4, out), 0);
    EXPECT_EQ(out.count, c.events);
    const std::vector<sim::LockEvent> listed(events.begin(),
                                             events.begin() + static_cast<std::ptrdiff_t>(c.listed));
    const auto list = Written(out.list);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, List(103, c.events, listed));
    EXPECT_LE(list->size(), 19 + 30 * c.listed);
    // Every block of a 4K card reads: the scan stops after 120.
    EXPECT_EQ(DataBlocksRead().size(), 120u);
  }
}

TEST_F(ReadRecordTest, ARecordWithAThreeDigitYearGetsNoLineButCounts) {
  const sim::LockEvent late{42, 100, 1, 1, 0, 0, 0};
  const sim::LockEvent other{43, 10, 2, 3, 4, 5, 6};
  ASSERT_EQ(LoggedCard({kSample, late, other}), 3);
  RecordOutputs out;
  ASSERT_EQ(ReadRecordInto(4, out), 0);
  EXPECT_EQ(out.count, 3);
  EXPECT_EQ(Written(out.list), "###01010200300003" + Line(kSample) + Line(other));
}

TEST_F(ReadRecordTest, ARefusedDataBlockIsSkippedWhateverItsStatusByte) {
  const std::vector<sim::LockEvent> events = sim::SyntheticLockEvents(6);
  // Status bytes equal to link codes are still refusals of the one block.
  for (const int status : {2, 5, 235, 239, 240, 252, 253}) {
    SCOPED_TRACE(status);
    ASSERT_EQ(LoggedCard(events), 6);
    PassBlockReads(3);  // header, register, block 8
    Server().QueueFault({sim::Fault::Kind::kStatus, status, 0x93});
    RecordOutputs out;
    ASSERT_EQ(ReadRecordInto(4, out), 0);
    // Block 9 gave nothing: block 12 (blank) supplies the last two records.
    EXPECT_EQ(Written(out.list),
              List(103, 6, {events[0], events[1], events[4], events[5]}) + kZeroLine + kZeroLine);
    EXPECT_EQ(DataBlocksRead().size(), 210u);
    EXPECT_TRUE(EndOperationSent());
  }
}

TEST_F(ReadRecordTest, ALostLinkEndsTheScan) {
  struct Case {
    const char* what;
    sim::Fault fault;
    std::int32_t code;
  };
  const Case cases[] = {
      {"a damaged reply", {sim::Fault::Kind::kWrongCheck, 0, 0x93}, 240},
      {"a reply with a bad header", {sim::Fault::Kind::kBadHeader, 0, 0x93}, 235},
      {"a data block cut to 15 bytes", {sim::Fault::Kind::kShortReply, 15, 0x93}, 239},
      {"a data block of no bytes", {sim::Fault::Kind::kPayload, 0, 0x93}, 239},
  };
  const std::vector<sim::LockEvent> events = sim::SyntheticLockEvents(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Short of the count: the failure, no list.
    ASSERT_EQ(LoggedCard(events), 6);
    PassBlockReads(3);
    Server().QueueFault(c.fault);
    RecordOutputs out;
    EXPECT_EQ(ReadRecordInto(4, out), c.code);
    EXPECT_EQ(out.listed, 0);
    EXPECT_EQ(out.list, RecordOutputs().list);
    EXPECT_EQ(out.count, 6);
    EXPECT_EQ(Written(out.room_count), "01010200300006");
    EXPECT_EQ(DataBlocksRead(), (std::vector<int>{8, 9}));
    EXPECT_FALSE(EndOperationSent());

    // The records read by then cover the count: listed as usual.
    ASSERT_EQ(LoggedCard({events[0], events[1]}), 2);
    PassBlockReads(3);
    Server().QueueFault(c.fault);
    RecordOutputs enough;
    EXPECT_EQ(ReadRecordInto(4, enough), 0);
    EXPECT_EQ(enough.listed, 1);
    EXPECT_EQ(Written(enough.list), List(103, 2, {events[0], events[1]}));
    EXPECT_EQ(DataBlocksRead(), (std::vector<int>{8, 9}));
    EXPECT_TRUE(EndOperationSent());
  }
}

TEST_F(ReadRecordTest, AnEncoderThatHangsUpEndsTheScan) {
  const std::vector<sim::LockEvent> events = sim::SyntheticLockEvents(6);
  ASSERT_EQ(LoggedCard(events), 6);
  PassBlockReads(3);
  Server().QueueFault({sim::Fault::Kind::kHangUp, 0, 0x93});
  RecordOutputs out;
  EXPECT_EQ(ReadRecordInto(4, out), 253);  // the line closed under the reply
  EXPECT_EQ(out.listed, 0);
  EXPECT_EQ(out.list, RecordOutputs().list);
  EXPECT_EQ(DataBlocksRead(), (std::vector<int>{8, 9}));
}

TEST_F(ReadRecordTest, NoOutputWhenTheRegisterBlockIsNotRead) {
  struct Case {
    const char* what;
    int passed_reads;  // block reads let through before the fault
    std::optional<sim::Fault> fault;
    const char* key;
    std::int32_t diversify;
    std::int32_t code;
  };
  const Case cases[] = {
      {"card serial unreadable", 0, sim::Fault{sim::Fault::Kind::kStatus, 1, 0x90}, kTransportKey, 1, 223},
      {"a key that does not open the header", 0, std::nullopt, "A0A1A2A3A4A5", 0, sim::kStatusAuthFailed},
      {"header reply damaged", 0, sim::Fault{sim::Fault::Kind::kWrongCheck, 0, 0x93}, kTransportKey, 0, 240},
      {"register block refused", 1, sim::Fault{sim::Fault::Kind::kStatus, 5, 0x93}, kTransportKey, 0, 5},
      {"register reply damaged", 1, sim::Fault{sim::Fault::Kind::kBadHeader, 0, 0x93}, kTransportKey, 0, 235},
      {"header reply of 2 bytes", 0, sim::Fault{sim::Fault::Kind::kPayload, 2, 0x93}, kTransportKey, 0, 239},
      {"register reply cut to 15", 1, sim::Fault{sim::Fault::Kind::kShortReply, 15, 0x93}, kTransportKey, 0,
       239},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoggedCard({kSample});
    PassBlockReads(c.passed_reads);
    if (c.fault) Server().QueueFault(*c.fault);
    RecordOutputs out;
    EXPECT_EQ(ReadRecordInto(4, out, c.key, c.diversify), c.code);
    EXPECT_TRUE(out.Untouched());
    EXPECT_FALSE(EndOperationSent());
  }
  // A type byte that names a block the card does not have.
  LoggedCard({kSample});
  sim::Block header = Peek(4);
  header[8] = 100;
  Poke(4, header);
  RecordOutputs out;
  EXPECT_EQ(ReadRecordInto(4, out), sim::kStatusBlockRefused);
  EXPECT_TRUE(out.Untouched());
  // The port does not open.
  MapPort(kPort, "/nonexistent/tty");
  RecordOutputs closed;
  EXPECT_EQ(ReadRecordInto(4, closed), 2);
  EXPECT_TRUE(closed.Untouched());
}

TEST_F(ReadRecordTest, NullOutputsAreSkipped) {
  ASSERT_EQ(LoggedCard({kSample}), 1);
  EXPECT_EQ(TOBLIX_EXPORT(ReadRecord)(kPort, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, kTransportKey,
                                      nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(DataBlocksRead().size(), 210u);
  EXPECT_TRUE(EndOperationSent());
}

}  // namespace
}  // namespace toblix::testing
