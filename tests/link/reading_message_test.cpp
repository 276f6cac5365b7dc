// ReadMessage end to end: cards of every family issued through the exports,
// read back through the simulated encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "link/reading_exports.h"

namespace toblix::testing {
namespace {

// Issues cards through the library's exports onto a simulated card, reads them back with
// ReadMessage, and compares the return code, the four outputs and the blocks requested. The
// outputs start out as sentinels, so a value that was written can be told from one left alone. A
// table pairs each kind of card with the message expected from it; the remaining tests vary the
// block number, the card's bytes, the key or the encoder's answers. Where the requests matter, the
// simulator's history is cleared between issuing and reading, so that it holds the reader's
// requests.
constexpr const char* kKey = kTransportKey;

// The four outputs, each primed with a sentinel.
struct MessageOutputs {
  std::int32_t card_number = kSentinel;
  std::int32_t level = kSentinel;
  std::array<char, 16> code16{};
  std::array<char, 16> date{};
  // The text buffers are filled to the end, so both a missing terminator and a byte written past
  // it can be seen.
  MessageOutputs() {
    code16.fill(kSentinelByte);
    date.fill(kSentinelByte);
  }
  // Compares with a newly primed object, so a single changed byte in either buffer, even past a
  // terminator, makes this false.
  [[nodiscard]] bool Untouched() const {
    const MessageOutputs fresh;
    return card_number == kSentinel && level == kSentinel && code16 == fresh.code16 && date == fresh.date;
  }
  // The text written, with nothing past its terminator.
  static std::optional<std::string> Written(const std::array<char, 16>& buffer) {
    // A buffer still full of sentinels has no terminator: n is 16 and the result is empty, which
    // equals the missing date of a FamilyCase.
    const std::size_t n = ::strnlen(buffer.data(), buffer.size());
    if (n == buffer.size()) return std::nullopt;
    // For "12" n is 2, so bytes 3 to 15 must still be sentinels. If one is not, the text returned
    // matches no expected value and the comparison fails with a readable reason.
    for (std::size_t i = n + 1; i < buffer.size(); ++i) {
      if (buffer[i] != kSentinelByte) return "written past the text";
    }
    return std::string(buffer.data(), n);
  }
};

// The first block, the key and the diversify flag are what the tests vary. The direct calls
// further down pass 0 where this one passes 77 and 99.
std::int32_t ReadMessageInto(std::int32_t first_block, MessageOutputs& out, const char* key = kKey,
                             std::int32_t diversify = 0) {
  return TOBLIX_EXPORT(ReadMessage)(ReadingFixture::kEncoderPort, first_block, diversify, &out.card_number,
                                    77, &out.level, key, out.code16.data(), 99, out.date.data());
}

// A guest card with one room (list modes 0, 1, 4) or a list of n rooms
// (2, 3), the given dates; the other arguments are fixed.
struct Guest {
  // These defaults are also what the tests expect to read back: card number 5, code "12", level 2
  // and the date 09-12-31. A case therefore names just the fields it changes, and a change here
  // has to be carried into the expected values.
  std::int32_t card_number = 5;
  const char* code16 = "12";
  std::int32_t level = 2;
  std::int32_t list_mode = 0;
  std::int32_t record_count = 0;
  std::int32_t date_mode = 0;
  const char* date = "09-12-31";
  const char* time = "14:30:58";
  const char* second_date = "";
  const char* second_time = "";
};

// Eleven entries of eleven characters each, run together without a separator. The record count
// says how many belong to the list, so it must not go above 11 with this text.
constexpr const char* kRooms =
    "00010200305"
    "00010200306"
    "00010200307"
    "00010200308"
    "00010200309"
    "00010200310"
    "00010200311"
    "00010200312"
    "00010200313"
    "00010200314"
    "00010200315";

// KeyCard takes the second date and time before the first. All four are plain texts, so swapping
// the pairs would still compile and would show up only in the dates read back.
std::int32_t IssueGuest(std::int32_t first_block, const Guest& g) {
  return TOBLIX_EXPORT(KeyCard)(ReadingFixture::kEncoderPort, g.card_number, first_block, 0, kKey, g.code16,
                                0, "abc", kRooms, g.second_date, g.second_time, g.date, g.time, g.level, 1,
                                g.list_mode, g.record_count, g.date_mode, 1, 2, 3, 1, 0, 0, 7);
}

using Issue = std::function<std::int32_t(std::int32_t first_block)>;

// The expected code is the text as the reader writes it, in lower case and without leading zeros:
// "00FF" is issued and "ff" comes back. The expected blocks are in the order of the requests and
// include the extra fourth read where there is one.
struct FamilyCase {
  const char* card;
  Issue issue;
  std::int32_t first_block;
  const char* code16;
  std::int32_t card_number;
  std::int32_t level;
  std::optional<std::string> date;  // none: the date buffer keeps its content
  std::vector<int> blocks_read;
};

// Starts from the defaults and lets the caller change them, so a table entry shows just its
// differences.
Guest GuestWith(std::function<void(Guest&)> change) {
  Guest g;
  change(g);
  return g;
}

// The guest is captured by value because the argument is a temporary that is gone by the time the
// table's entry is called.
Issue GuestIssue(const Guest& g) {
  return [g](std::int32_t first) { return IssueGuest(first, g); };
}

// The service cards share their leading arguments.
using ServiceExport = decltype(&::ClearCard);
// The export is looked up by name when the case runs, not while the table is built. The cast uses
// ClearCard's signature, so a name may be passed here only if its export takes exactly the same
// arguments; cards with other arguments have their own lambdas in the table.
Issue Service(const char* name, std::int32_t card_number, const char* code16, std::int32_t level) {
  return [=](std::int32_t first) {
    const auto issue = Exported<std::remove_pointer_t<ServiceExport>>(name);
    return issue(ReadingFixture::kEncoderPort, card_number, first, 0, kKey, code16, 0, "ABCDEF12", "09-12-18",
                 "12:30:45", level, 0, 0x12345);
  };
}

const std::vector<FamilyCase>& FamilyCases() {
  static const std::vector<FamilyCase> cases{
      {"KeyCard, date mode 0", GuestIssue(Guest{}), 4, "12", 5, 2, "09-12-31", {4, 5, 6}},
      {"KeyCard, date mode 1",
       GuestIssue(GuestWith([](Guest& g) {
         // The card number has its top bit set and is negative as a signed 32-bit value, so this
         // case also shows that all 32 bits come back.
         g.date_mode = 1;
         g.list_mode = 1;
         g.level = 13;
         g.code16 = "ABCD";
         g.card_number = static_cast<std::int32_t>(0x80000001u);
         g.date = "10-06-15";
         g.time = "08:00:00";
       })),
       4,
       "abcd",
       static_cast<std::int32_t>(0x80000001u),
       13,
       "10-06-15",
       {4, 5, 6}},
      // Not the second date: the first date-time plus the second's first two bytes.
      {"KeyCard, date mode 2, a list of three",
       GuestIssue(GuestWith([](Guest& g) {
         // With seven bits of year, four of month and five of day, 09-12-31 packs to 0x139F and
         // 10-01-02 to 0x1422. The expected 09-13-19 packs to 0x13B3, which is 0x14 more than the
         // first date, and 0x14 is the first byte of the second. Day 31 plus 20 is 51, which
         // carries 32 into the month and leaves 19, hence month 13.
         g.date_mode = 2;
         g.list_mode = 2;
         g.record_count = 3;
         g.level = 10;
         g.time = "14:30:00";
         g.second_date = "10-01-02";
         g.second_time = "12:00:00";
       })),
       4,
       "12",
       5,
       10,
       "09-13-19",
       {4, 5, 6}},
      // Eleven rooms set the continuation link in byte 47: one more read.
      {"KeyCard, a list of eleven",
       GuestIssue(GuestWith([](Guest& g) {
         g.list_mode = 2;
         g.record_count = 11;
         g.code16 = "00FF";
       })),
       4,
       "ff",
       5,
       2,
       "09-12-31",
       {4, 5, 6, 7}},
      {"KeyCard, date mode argument 5",
       GuestIssue(GuestWith([](Guest& g) { g.date_mode = 5; })),
       4,
       "12",
       5,
       2,
       "00-00-00",
       {4, 5, 6}},
      {"KeyCard, date mode argument 3",
       GuestIssue(GuestWith([](Guest& g) { g.date_mode = 3; })),
       4,
       "12",
       5,
       2,
       std::nullopt,
       {4, 5, 6}},
      {"KeyCard, date mode argument 4",
       GuestIssue(GuestWith([](Guest& g) { g.date_mode = 4; })),
       4,
       "12",
       5,
       2,
       std::nullopt,
       {4, 5, 6}},
      {"KeyCard, date mode argument 6",
       GuestIssue(GuestWith([](Guest& g) { g.date_mode = 6; })),
       4,
       "12",
       5,
       2,
       std::nullopt,
       {4, 5, 6}},
      {"KeyCard, date mode argument 7",
       GuestIssue(GuestWith([](Guest& g) { g.date_mode = 7; })),
       4,
       "12",
       5,
       2,
       std::nullopt,
       {4, 5, 6}},
      // A two-block card from the second block of a sector is read as written;
      // byte 47 is then the trailer's last key B byte (FF): one more read.
      {"KeyCard from block 5", GuestIssue(Guest{}), 5, "12", 5, 2, "09-12-31", {5, 6, 7, 8}},
      {"ClearCard", Service("ClearCard", 1, "0", 0), 4, "0", 1, 0, "09-12-18", {4, 5, 6}},
      {"CheckoutCard", Service("CheckoutCard", 2, "1A2B", 3), 4, "1a2b", 2, 3, "09-12-18", {4, 5, 6}},
      {"StopCard", Service("StopCard", 3, "FFFF", 11), 4, "ffff", 3, 11, "09-12-18", {4, 5, 6}},
      {"BlacklistCard",
       [](std::int32_t first) {
         // BlacklistCard has two more numbers after the level and the zero than the table's shared
         // form would take in that shape, so it is called directly.
         return TOBLIX_EXPORT(BlacklistCard)(ReadingFixture::kEncoderPort, 4, first, 0, kKey, "100", 0,
                                             "ABCDEF12", "09-12-18", "12:30:45", 12, 0, 258, 1);
       },
       4,
       "100",
       4,
       12,
       "09-12-18",
       {4, 5, 6}},
      {"CipherCard",
       [](std::int32_t first) {
         // CipherCard takes a room text before the date, so it does not fit the shared form
         // either.
         return TOBLIX_EXPORT(CipherCard)(ReadingFixture::kEncoderPort, 6, first, 0, kKey, "abc", 0,
                                          "ABCDEF12", "00010110102", "09-12-18", "12:30:45", 3);
       },
       4,
       "abc",
       6,
       3,
       "09-12-18",
       {4, 5, 6}},
      {"ClockCard",
       [](std::int32_t first) {
         // The date given here does not come back: the reader is expected to write 00-00-00 for
         // this card.
         return TOBLIX_EXPORT(ClockCard)(ReadingFixture::kEncoderPort, 7, first, 0, kKey, "7", 0, "1",
                                         "09-12-31", "14:30:58", 1, 0);
       },
       4,
       "7",
       7,
       1,
       "00-00-00",
       {4, 5, 6}},
      {"FormatDataRegister",
       [](std::int32_t first) {
         // No date or time is given at all, and the date output is still written, as zeros.
         return TOBLIX_EXPORT(FormatDataRegister)(ReadingFixture::kEncoderPort, 8, first, 0, kKey, "dead", 0,
                                                  "1", nullptr, nullptr, 13, 0, 0x12345, 301, 0, 0);
       },
       4,
       "dead",
       8,
       13,
       "00-00-00",
       {4, 5, 6}},
      // The unpacked month, day, hour and minute (12, 18, 12, 30) decoded as packed.
      {"DelCard",
       [](std::int32_t first) {
         // The bytes 12 and 18 are 0x0C12. Split into seven, four and five bits they give year 6,
         // month 0 and day 18, hence the expected "06-00-18".
         return TOBLIX_EXPORT(DelCard)(ReadingFixture::kEncoderPort, 9, first, 0, kKey, "beef", 0, "09-12-18",
                                       "12:30:45");
       },
       4,
       "beef",
       9,
       0,
       "06-00-18",
       {4, 5, 6}},
  };
  return cases;
}

class ReadMessageTest : public ReadingFixture {
 protected:
  // Clearing the faults matters as much as the new card: a fault that a case queued but did not
  // use up would otherwise hit the next case.
  void FreshCard(sim::CardModel::Size size = sim::CardModel::Size::k1K) {
    Server().InsertCard(sim::CardModel(size, kUid));
    Server().ClearFaults();
    Server().ClearHistory();
  }
};

TEST_F(ReadMessageTest, ReadsBackEveryCardFamily) {
  for (const FamilyCase& c : FamilyCases()) {
    SCOPED_TRACE(c.card);
    FreshCard();
    ASSERT_EQ(c.issue(c.first_block), 0);
    // Drops the requests made while issuing, so that the block list and the end-of-operation check
    // below speak of the read alone.
    Server().ClearHistory();

    MessageOutputs out;
    ASSERT_EQ(ReadMessageInto(c.first_block, out), 0);
    EXPECT_EQ(MessageOutputs::Written(out.code16), c.code16);
    EXPECT_EQ(out.card_number, c.card_number);
    EXPECT_EQ(out.level, c.level);
    EXPECT_EQ(MessageOutputs::Written(out.date), c.date);
    // An empty result from Written says only that no terminator was found. Comparing the whole
    // buffer also catches bytes that were changed without ending the text.
    if (!c.date) {
      EXPECT_EQ(out.date, MessageOutputs().date);
    }
    EXPECT_EQ(BlocksRead(), c.blocks_read);
    EXPECT_FALSE(EndOperationSent());
  }
}

TEST_F(ReadMessageTest, ReadsThreeBlocksExactlyOverATrailerAndOnA4KCard) {
  // From block 6 the reader takes 6, 7 (the trailer) and 8: not the image
  // the writer put on blocks 6 and 8.
  FreshCard();
  ASSERT_EQ(IssueGuest(6, Guest{}), 0);
  Server().ClearHistory();
  MessageOutputs out;
  EXPECT_EQ(ReadMessageInto(6, out), 0);
  EXPECT_EQ(BlocksRead(), (std::vector<int>{6, 7, 8}));

  // A 4K card in a 16-block sector: no trailer between 200 and 202.
  FreshCard(sim::CardModel::Size::k4K);
  // Blocks 192 to 207 form one sector with its trailer at 207, so the three blocks from 200 are
  // all data blocks and the whole message can be checked.
  ASSERT_EQ(IssueGuest(200, GuestWith([](Guest& g) { g.card_number = 4096; })), 0);
  Server().ClearHistory();
  MessageOutputs big;
  ASSERT_EQ(ReadMessageInto(200, big), 0);
  EXPECT_EQ(big.card_number, 4096);
  EXPECT_EQ(MessageOutputs::Written(big.date), "09-12-31");
  EXPECT_EQ(BlocksRead(), (std::vector<int>{200, 201, 202}));
}

// The block number is a byte: 254 is followed by 255 and 0, and 260 names
// block 4. Block 0 carries a non-zero byte 15 here, so the fourth read (the
// first block + 3) wraps as well.
// A host may pass the buffer of the key text again as an output: the key is
// read before any output is written, so the outputs are what separate
// buffers give.
TEST_F(ReadMessageTest, TheKeyBufferPassedAgainAsAnOutput) {
  FreshCard();
  ASSERT_EQ(IssueGuest(4, Guest{}), 0);
  // The first round shares the key buffer with the code, the second with the date, so writing
  // either output too early would spoil the key.
  for (bool as_date : {false, true}) {
    std::array<char, 16> shared{};
    std::strcpy(shared.data(), kKey);
    MessageOutputs out;
    char* code16 = as_date ? out.code16.data() : shared.data();
    char* date = as_date ? shared.data() : out.date.data();
    ASSERT_EQ(TOBLIX_EXPORT(ReadMessage)(kEncoderPort, 4, 0, &out.card_number, 0, &out.level, shared.data(),
                                         code16, 0, date),
              0);
    // This compares up to the terminator only. The rest of the key's digits stay behind the
    // shorter text, so the sentinel check of Written would not fit here.
    EXPECT_STREQ(shared.data(), as_date ? "09-12-31" : "12");
    EXPECT_EQ(out.card_number, 5);
  }
}

TEST_F(ReadMessageTest, BlockNumbersAreBytesThatWrap) {
  const struct {
    std::int32_t first_block;
    bool byte_47_set;
    std::vector<int> blocks_read;
  } cases[] = {{254, false, {254, 255, 0}}, {254, true, {254, 255, 0, 1}}, {260, false, {4, 5, 6}}};
  for (const auto& c : cases) {
    FreshCard(sim::CardModel::Size::k4K);
    // Block 0 is the third block read from 254, so its byte 15 is byte 2 * 16 + 15 = 47 of the
    // message, and setting it brings the fourth read, which wraps to block 1.
    if (c.byte_47_set) {
      sim::Block manufacturer = Peek(0);
      manufacturer[15] = 1;
      Poke(0, manufacturer);
    }
    Server().ClearHistory();
    MessageOutputs out;
    EXPECT_EQ(ReadMessageInto(c.first_block, out), 0) << c.first_block;
    EXPECT_EQ(BlocksRead(), c.blocks_read) << c.first_block;
  }
}

TEST_F(ReadMessageTest, ByteFortySevenAloneDecidesTheFourthRead) {
  // A two-block card: block 6 was not written; whatever it holds decides.
  FreshCard();
  ASSERT_EQ(IssueGuest(4, Guest{}), 0);
  sim::Block block6{};
  // The rest of block 6 stays zero, so this one byte is what makes the difference. The date is
  // still expected intact, as the two blocks the card was issued on are unchanged.
  block6[15] = 1;
  Poke(6, block6);
  Server().ClearHistory();
  MessageOutputs out;
  ASSERT_EQ(ReadMessageInto(4, out), 0);
  EXPECT_EQ(BlocksRead(), (std::vector<int>{4, 5, 6, 7}));
  EXPECT_EQ(MessageOutputs::Written(out.date), "09-12-31");
}

// arrange runs after the card has been issued and may be empty. The key and the diversify flag go
// to the read alone; the card is issued in the same way for each case.
struct FailureCase {
  const char* what;
  std::function<void()> arrange;
  std::int32_t first_block;
  const char* key;
  std::int32_t diversify;
  std::int32_t expected;
};

TEST_F(ReadMessageTest, NoOutputOnAnyFailure) {
  // Builds a step that lets the given number of block reads pass and then queues the fault, so 2
  // makes the third read fail. The count and the fault are captured by value because the step runs
  // long after this call has returned.
  const auto fault_after = [this](int reads, sim::Fault fault) {
    return [=, this] {
      PassBlockReads(reads);
      Server().QueueFault(fault);
    };
  };
  const auto byte47_set = [this] {
    sim::Block block{};
    block[15] = 1;
    Poke(6, block);
  };
  const FailureCase cases[] = {
      {"card serial unreadable for the diversified key",
       [this] {
         // The encoder answers status 1 here, but the caller gets 223: unlike the status of a
         // block read, this one is not passed on.
         Server().QueueFault({sim::Fault::Kind::kStatus, 1, 0x90});
       },
       4, kKey, 1, 223},
      {"a key that does not open the sector", nullptr, 4, "A0A1A2A3A4A5", 0, sim::kStatusAuthFailed},
      {"a 1K card has no block 64", nullptr, 62, kKey, 0, sim::kStatusBlockRefused},
      // A status byte is passed on as it came, whatever it resembles.
      {"second read refused with 240", fault_after(1, {sim::Fault::Kind::kStatus, 240, 0x93}), 4, kKey, 0,
       240},
      {"third read refused with 2", fault_after(2, {sim::Fault::Kind::kStatus, 2, 0x93}), 4, kKey, 0, 2},
      {"third reply damaged", fault_after(2, {sim::Fault::Kind::kWrongCheck, 0, 0x93}), 4, kKey, 0, 240},
      {"first reply with a bad header", fault_after(0, {sim::Fault::Kind::kBadHeader, 0, 0x93}), 4, kKey, 0,
       235},
      // A block is 16 bytes; zeros in place of the missing ones would read as a card.
      {"second reply with 15 block bytes", fault_after(1, {sim::Fault::Kind::kShortReply, 15, 0x93}), 4, kKey,
       0, 239},
      {"first reply with none", fault_after(0, {sim::Fault::Kind::kPayload, 0, 0x93}), 4, kKey, 0, 239},
      {"third reply with 2", fault_after(2, {sim::Fault::Kind::kPayload, 2, 0x93}), 4, kKey, 0, 239},
      {"fourth read refused",
       [=] {
         // Without this byte the reader would stop after three blocks, the queued fault would wait
         // unused and the call would succeed.
         byte47_set();
         fault_after(3, {sim::Fault::Kind::kStatus, 5, 0x93})();
       },
       4, kKey, 0, 5},
      {"the port does not open", [] { MapPort(kPort, "/nonexistent/tty"); }, 4, kKey, 0, 2},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    FreshCard();
    // Issued before the fault is arranged, so that the fault meets the read and not the issuing.
    ASSERT_EQ(IssueGuest(4, Guest{}), 0);
    // A case without a step holds an empty function, and calling that would throw.
    if (c.arrange) c.arrange();
    MessageOutputs out;
    EXPECT_EQ(ReadMessageInto(c.first_block, out, c.key, c.diversify), c.expected);
    // Several cases fail after one or more good reads; from block 62, for example, blocks 62 and
    // 63 are read before 64 is refused. The outputs may therefore be written only once every read
    // has succeeded.
    EXPECT_TRUE(out.Untouched());
    // Undoes a case that mapped the port elsewhere; FreshCard resets the card, the faults and the
    // history but not the port map.
    MapPort(kPort, encoder_->Path());
  }
}

TEST_F(ReadMessageTest, NullOutputsAreSkipped) {
  FreshCard();
  ASSERT_EQ(IssueGuest(4, Guest{}), 0);
  // Leaving out all outputs does not shorten the read: three blocks are still requested. The
  // history was not cleared after issuing, so the count also shows that issuing makes no block
  // reads.
  EXPECT_EQ(TOBLIX_EXPORT(ReadMessage)(kPort, 4, 0, nullptr, 0, nullptr, kKey, nullptr, 0, nullptr), 0);
  EXPECT_EQ(BlocksRead().size(), 3u);
}

TEST_F(ReadMessageTest, ANullKeyTextIsTheEmptyTextOfZeroDigits) {
  FreshCard();
  ASSERT_EQ(IssueGuest(4, Guest{}), 0);
  MessageOutputs refused;
  // The card was issued under the transport key, so the null key text is refused like any other
  // wrong key, and the outputs stay as they were.
  EXPECT_EQ(ReadMessageInto(4, refused, nullptr), sim::kStatusAuthFailed);
  EXPECT_TRUE(refused.Untouched());
  // Key A of sector 1 all zeros: the null key opens it.
  Poke(7, sim::Block{0, 0, 0, 0, 0, 0, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  MessageOutputs out;
  // Only the sector's trailer has changed since the refused call, so the different result comes
  // from the key.
  EXPECT_EQ(ReadMessageInto(4, out, nullptr), 0);
  EXPECT_EQ(out.card_number, 5);
}

}  // namespace
}  // namespace toblix::testing
