// Card issuing end to end: each builder's image through WriteBlocks (or the
// installation card's own writes) onto the simulated card.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "cards/cipher_card.h"
#include "cards/clock_cards.h"
#include "cards/installation_card.h"
#include "cards/issue.h"
#include "cards/key_card.h"
#include "cards/service_cards.h"
#include "keys/sector_key.h"
#include "link/card_commands.h"
#include "link/device_commands.h"
#include "link/sim_fixture.h"

namespace toblix::testing {
namespace {

// Issues cards through IssueImage and IssueInstallImage and checks three things: the result code,
// the bytes that land on the simulated card, and the commands the encoder logged. A builder turns
// arguments into a CardBuild, which carries either an image or a refusal, and IssueImage takes
// that along with a first block, a diversify flag and a key. The parameterised suite covers plain
// successful writes, and the single tests cover keys, a missing card, refusals and the
// installation card. Card and command history belong to the fixture, so a test that expects an
// exact command list must clear whatever its own earlier steps logged.
constexpr const char* kTransportKeyText = "FFFFFFFFFFFF";
constexpr HeaderTexts kTexts{0x01020304, "1A2B", "ABCDEF12"};

// The k-th 16 bytes of the image, so k = 1 gives bytes 16 to 31. copy_n checks no bounds: callers
// must keep k below the number of blocks in the image.
sim::Block BlockOf(const CardImage& image, std::size_t k) {
  sim::Block block{};
  std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(k * 16), 16, block.begin());
  return block;
}

// Arguments for a two-block card. List mode and record count keep their defaults, and tests that
// need a longer or a refused card override them.
KeyCardArguments GuestCard(std::uint8_t first_block) {
  KeyCardArguments a;
  a.header = {5, "12", "abc"};
  a.first_block = first_block;
  a.rooms = "00010200305";
  a.date = "09-12-31";
  a.time = "14:30:58";
  a.level = 2;
  a.type_byte = 7;
  return a;
}

class CardIssue : public SimFixture {};

// One row per card. first_block goes both to the builder and to IssueImage, though many builders
// here ignore it. blocks lists where the image must land, in write order, and must not be empty
// because the test uses its last entry.
struct IssueCase {
  const char* name;
  std::function<CardBuild(std::uint8_t first_block)> build;
  std::uint8_t first_block;
  std::vector<int> blocks;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// IssueCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const IssueCase& c, std::ostream* os) {
  *os << c.name;
}

class CardIssueTest : public SimFixture, public ::testing::WithParamInterface<IssueCase> {};

TEST_P(CardIssueTest, WritesTheImageOverTrailersThenEndsTheOperation) {
  const IssueCase& c = GetParam();
  const CardBuild card = c.build(c.first_block);
  ASSERT_EQ(card.refusal, kOk);
  // Stops the test before the loop below could index past the blocks the builder filled.
  ASSERT_EQ(card.block_count, static_cast<std::int32_t>(c.blocks.size()));
  // Taken before the write, so an image that runs one block too far shows. For DelCard, which ends
  // at 22, this neighbour is the sector trailer 23.
  const sim::Block untouched = Peek(c.blocks.back() + 1);

  EXPECT_EQ(IssueImage({c.first_block, 0, kTransportKeyText}, card), kOk);

  for (std::size_t k = 0; k < c.blocks.size(); ++k) {
    EXPECT_EQ(Peek(c.blocks[k]), BlockOf(card.image, k)) << "block " << c.blocks[k];
  }
  EXPECT_EQ(Peek(c.blocks.back() + 1), untouched);
  const auto history = Server().History();
  // The log proves the order of the writes and that no trailer was among them, which comparing
  // contents alone would not.
  EXPECT_EQ(WrittenBlocks(history), c.blocks);
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back().command, kCommandEndOperation);
  EXPECT_EQ(history.back().payload, std::vector<std::uint8_t>{1});
}

// Start blocks are chosen to meet trailers in different places: a start on trailer 3 moves to 4, a
// start at 2 continues at 4, and the three cipher blocks from 5 go to 5, 6 and 8.
INSTANTIATE_TEST_SUITE_P(
    Cards, CardIssueTest,
    ::testing::Values(
        IssueCase{"KeyCard", [](std::uint8_t b) { return BuildKeyCard(GuestCard(b)); }, 4, {4, 5}},
        IssueCase{"KeyCardFromTrailer", [](std::uint8_t b) { return BuildKeyCard(GuestCard(b)); }, 3, {4, 5}},
        IssueCase{"KeyCardList",
                  [](std::uint8_t b) {
                    KeyCardArguments a = GuestCard(b);
                    // One record in list mode 2 lengthens the guest card from two blocks to three.
                    a.list_mode = 2;
                    a.record_count = 1;
                    return BuildKeyCard(a);
                  },
                  2,
                  {2, 4, 5}},
        IssueCase{"ClearCard",
                  [](std::uint8_t) {
                    return BuildClearCard({kTexts, "09-12-18", "12:30:45", 3, 9, 0});
                  },
                  8,
                  {8, 9}},
        IssueCase{"CheckoutCard",
                  [](std::uint8_t) {
                    return BuildCheckoutCard({kTexts, "09-12-18", "12:30:45", 3, 9, 0});
                  },
                  2,
                  {2, 4}},
        IssueCase{"StopCard",
                  [](std::uint8_t) {
                    return BuildStopCard({kTexts, "09-12-18", "12:30:45", 0, 0x12345, 0});
                  },
                  12,
                  {12, 13}},
        IssueCase{"BlacklistCard",
                  [](std::uint8_t) {
                    return BuildBlacklistCard({kTexts, "09-12-18", "12:30:45", 0, 258, 1});
                  },
                  16,
                  {16, 17}},
        IssueCase{"CipherCard",
                  [](std::uint8_t) {
                    return BuildCipherCard({kTexts, "00020300500", "09-12-18", "12:30:45", 1});
                  },
                  5,
                  {5, 6, 8}},
        IssueCase{"DelCard",
                  [](std::uint8_t) {
                    return BuildDelCard({7, "1A2B", "09-12-18", "12:30:45"});
                  },
                  20,
                  {20, 21, 22}},
        IssueCase{"ClockCard",
                  [](std::uint8_t) {
                    return BuildClockCard({kTexts, "09-12-31", "14:30:58", 0});
                  },
                  24,
                  {24, 25}},
        IssueCase{"FormatDataRegister",
                  [](std::uint8_t b) {
                    // This builder needs the first block itself, because the image contains a
                    // block number derived from it.
                    return BuildDataRegisterCard({kTexts, b, 0, 0x12345, 301});
                  },
                  6,
                  {6, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

// Byte 8 of the first block holds the number of the block that receives the second half of the
// image. Starting at 6, trailer 7 is skipped, so the value is 8.
TEST_F(CardIssue, DataRegisterTypeByteNamesTheThirdBlockOfTheSector) {
  const CardBuild card = BuildDataRegisterCard({kTexts, 6, 0, 0, 0});
  ASSERT_EQ(IssueImage({6, 0, kTransportKeyText}, card), kOk);
  EXPECT_EQ(Peek(6)[8], 8);
  EXPECT_EQ(Peek(8), BlockOf(card.image, 1));
}

// IssueImage reports its own code for a failed write and stops at the first one: block 5 is not
// attempted.
TEST_F(CardIssue, AKeyThatDoesNotOpenTheSectorRefusesTheWrites) {
  const CardBuild card = BuildKeyCard(GuestCard(4));
  EXPECT_EQ(IssueImage({4, 0, "A0A1A2A3A4A5"}, card), kBlockWriteFailed);
  EXPECT_EQ(Peek(4), sim::Block{});
  EXPECT_EQ(Peek(5), sim::Block{});
  EXPECT_EQ(Commands(Server().History()), std::vector<int>{kCommandWriteBlock})
      << "no EndOperation after a failure";
}

TEST_F(CardIssue, ADiversifiedWriteOpensWithTheCardsOwnKey) {
  // Sector 1 holds the transport key diversified by this card's serial number.
  SectorKey plain{};
  ParseHexKey(kTransportKeyText, plain, 12);
  // The fifth byte is the XOR of the four UID bytes, the check byte that ISO 14443-A sends after a
  // four-byte UID.
  const CardSerial serial{kUid[0], kUid[1], kUid[2], kUid[3],
                          static_cast<std::uint8_t>(kUid[0] ^ kUid[1] ^ kUid[2] ^ kUid[3])};
  const SectorKey diversified = DiversifyKey(plain, serial);
  // Only the first six bytes, key A, are replaced. The access bits and key B in the rest of the
  // trailer must survive.
  sim::Block trailer = Peek(7);
  std::copy(diversified.begin(), diversified.end(), trailer.begin());
  Poke(7, trailer);

  const CardBuild card = BuildClearCard({kTexts, "09-12-18", "12:30:45", 0, 1, 0});
  // With the flag at 0 the plain key is used and must fail, which shows that the success below
  // depends on diversification.
  EXPECT_EQ(IssueImage({4, 0, kTransportKeyText}, card), kBlockWriteFailed);
  Server().ClearHistory();
  EXPECT_EQ(IssueImage({4, 1, kTransportKeyText}, card), kOk);
  EXPECT_EQ(Peek(4), BlockOf(card.image, 0));
  EXPECT_EQ(Peek(5), BlockOf(card.image, 1));
  // The serial number is read once, ahead of the first write, and serves both blocks.
  EXPECT_EQ(Commands(Server().History()), (std::vector<int>{kCommandCardSerial, kCommandWriteBlock,
                                                            kCommandWriteBlock, kCommandEndOperation}));
}

// The serial read comes before any write, so its failure ends the operation with no WriteBlock and
// no EndOperation.
TEST_F(CardIssue, ADiversifiedWriteWithNoCardGives223) {
  Server().InsertCard(std::nullopt);
  const CardBuild card = BuildClockCard({kTexts, "09-12-31", "14:30:58", 0});
  EXPECT_EQ(IssueImage({4, 1, kTransportKeyText}, card), kSerialReadFailed);
  EXPECT_EQ(Commands(Server().History()), std::vector<int>{kCommandCardSerial});
}

TEST_F(CardIssue, ARefusalMakesNoExchangeAndLeavesTheCardUntouched) {
  std::vector<sim::Block> before;
  for (int block = 0; block < 64; ++block) before.push_back(Peek(block));
  // List mode 3 takes its records in pairs of first and last room, so a count of 1 leaves a room
  // without its partner.
  KeyCardArguments odd = GuestCard(4);
  odd.list_mode = 3;
  odd.level = 0;
  odd.record_count = 1;
  KeyCardArguments mode5 = GuestCard(4);
  mode5.list_mode = 5;
  // The first cipher card has a room text of ten characters instead of eleven, the second a level
  // of 4.
  const CardBuild refused[] = {BuildKeyCard(odd), BuildKeyCard(mode5),
                               BuildCipherCard({kTexts, "0002030050", "09-12-18", "12:30:45", 3}),
                               BuildCipherCard({kTexts, "00020300500", "09-12-18", "12:30:45", 4})};
  for (const CardBuild& card : refused) {
    // The diversify flag is set on purpose: a refusal checked too late would leave a serial read
    // in the history.
    EXPECT_EQ(IssueImage({4, 1, kTransportKeyText}, card), kArgumentsRefused);
  }
  EXPECT_TRUE(Server().History().empty());
  for (int block = 0; block < 64; ++block)
    EXPECT_EQ(Peek(block), before[static_cast<std::size_t>(block)]) << block;
}

// The key differs from the transport key that sector 15 still holds, so opening the sector with
// this argument would fail.
InstallationArguments Installation() {
  InstallationArguments a;
  a.key = "A0A1A2A3A4A5";
  a.date = "09-12-18";
  a.time = "12:30:45";
  a.clock_flag = 1;
  return a;
}

TEST_F(CardIssue, TheInstallationCardGoesToSectorFifteenWithTheTransportKey) {
  const sim::Block trailer = Peek(63);
  const CardImage image = BuildInstallationCard(Installation());
  EXPECT_EQ(IssueInstallImage(image), kOk);
  // Three blocks fill 60 to 62 and stop short of trailer 63, which must keep its old contents.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(Peek(60 + static_cast<int>(k)), BlockOf(image, k));
  EXPECT_EQ(Peek(63), trailer);
  const auto history = Server().History();
  EXPECT_EQ(WrittenBlocks(history), (std::vector<int>{60, 61, 62}));
  EXPECT_EQ(Commands(history), (std::vector<int>{kCommandWriteBlock, kCommandWriteBlock, kCommandWriteBlock,
                                                 kCommandEndOperation}));
}

TEST_F(CardIssue, TheInstallationCardPassesTheRawRefusalOn) {
  // A card already installed: sector 15 no longer opens with the transport key.
  sim::Block trailer = Peek(63);
  // Overwrites key A alone, so authentication with the transport key fails.
  std::fill_n(trailer.begin(), 6, std::uint8_t{0xA0});
  Poke(63, trailer);
  // Unlike IssueImage, which turns this into kBlockWriteFailed, the encoder's status comes back
  // unchanged.
  EXPECT_EQ(IssueInstallImage(BuildInstallationCard(Installation())), sim::kStatusAuthFailed);
  EXPECT_EQ(Peek(60), sim::Block{});
  EXPECT_EQ(Commands(Server().History()), std::vector<int>{kCommandWriteBlock});
}

}  // namespace
}  // namespace toblix::testing
