// Every card export called with its whole argument list, as a host calls it,
// and the card's memory compared block for block with images worked out by
// hand from the card layouts. Ignored arguments and arguments of other modes
// carry values of their own, so a shifted argument shows. The card is filled
// with 0xEE first: bytes that no field sets must arrive as 0, and every block
// that the card does not receive must keep its 0xEE.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link/reading_exports.h"

namespace toblix::testing {
namespace {

constexpr const char* kKey = kTransportKey;
constexpr std::int32_t kCardNumber = 0x01020304;
constexpr std::uint8_t kFill = 0xEE;
constexpr int kLastBlock = 63;  // of the 1K card

using Bytes = std::vector<int>;

// A 16-byte block: the given leading bytes, then zeros.
sim::Block BlockOf(Bytes bytes) {
  bytes.resize(16, 0);
  sim::Block block{};
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(bytes[i]);
  return block;
}

struct ImageCase {
  const char* name;
  std::function<std::int32_t(std::int32_t port)> issue;
  std::vector<std::pair<int, Bytes>> blocks;  // in the order written
};

void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.name;
}

class CardConformance : public ReadingFixture, public ::testing::WithParamInterface<ImageCase> {
 protected:
  void FillCard() {
    sim::Block filled{};
    filled.fill(kFill);
    for (int block = 1; block <= kLastBlock; ++block) {
      if (!sim::CardModel::IsTrailer(block)) Poke(block, filled);
    }
    Server().ClearHistory();
  }
};

TEST_P(CardConformance, TheCardHoldsTheImageAndNothingElse) {
  const ImageCase& c = GetParam();
  FillCard();
  ASSERT_EQ(c.issue(kPort), 0);

  std::vector<int> expected_writes;
  for (const auto& [block, bytes] : c.blocks) {
    EXPECT_EQ(Peek(block), BlockOf(bytes)) << "block " << block;
    expected_writes.push_back(block);
  }
  const auto history = Server().History();
  EXPECT_EQ(WrittenBlocks(history), expected_writes);
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back().command, 0x8C) << "the operation ends with EndOperation";

  sim::Block filled{};
  filled.fill(kFill);
  for (int block = 1; block <= kLastBlock; ++block) {
    if (sim::CardModel::IsTrailer(block)) continue;
    if (std::find(expected_writes.begin(), expected_writes.end(), block) != expected_writes.end()) continue;
    EXPECT_EQ(Peek(block), filled) << "block " << block << " was not to be written";
  }
}

// Eleven records: building 1, floor 1, room k, extra number 20 + k (k = 1..11).
constexpr const char* kElevenRooms =
    "xx010100121"
    "xx010100222"
    "xx010100323"
    "xx010100424"
    "xx010100525"
    "xx010100626"
    "xx010100727"
    "xx010100828"
    "xx010100929"
    "xx010101030"
    "xx010101131";

// Two pairs of first and last room: 103 to 358 (span 255), 3201 to 3210 (span 9).
constexpr const char* kTwoSpans =
    "00010200305"
    "00010405800"
    "00020100100"
    "00020101000";

const std::vector<ImageCase>& Cases() {
  static const std::vector<ImageCase> cases{
      // The worked example of the guest card: arguments 7, 10, 11, 17, 19-21
      // and 24 are not read in these modes.
      {"KeyCardWorkedExample",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(KeyCard)(port, 5, 4, 0, kKey, "12", 999, "abc", "00010200305", "99-99-99",
                                       "99:99:99", "09-12-31", "14:30:58", 2, 1, 0, 77, 0, 0x11, 0x22, 0x33, 1,
                                       0, 12345, 7);
       },
       {{4, {0x12, 0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0x05, 0x07, 0x13, 0x9F, 0x73, 0xDD, 0x00, 0x00, 0x00}},
        {5, {0x0A, 0xBC, 0x67, 0x00, 0x05, 0x00}}}},
      // List mode 2 with eleven rooms, date mode 1, flags 22 = 1 and 23 = 0,
      // level 10, mode bits 3: CardType 0x82, ModeByte 0x33; nine entries stay
      // and byte 47 links to block 8 + 4. Arguments 19-21 complemented in order.
      {"KeyCardElevenRoomsDateModeOne",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(KeyCard)(port, kCardNumber, 8, 0, kKey, "1A2B", 0, "ABCDEF12", kElevenRooms,
                                       "99-99-99", "99:99:99", "10-06-15", "08:00:00", 10, 3, 2, 11, 1, 0x00,
                                       0x0F, 0x1FF, 1, 0, 0, 0x1A5);
       },
       {{8, {0x2B, 0x1A, 0x82, 0x33, 0x01, 0x02, 0x03, 0x04, 0xA5, 0x14, 0xCF, 0xFF, 0xF0, 0x00, 0x00, 0xCD}},
        {9, {0xEF, 0x12, 0x01, 0x00, 0x15, 0x02, 0x00, 0x16, 0x03, 0x00, 0x17, 0x04, 0x00, 0x18, 0x05, 0x00}},
        {10, {0x19, 0x06, 0x00, 0x1A, 0x07, 0x00, 0x1B, 0x08, 0x00, 0x1C, 0x09, 0x00, 0x1D, 0x00, 0x00, 0x0C}}}},
      // Ten rooms: all ten entries stay, the tenth loses its extra number to
      // byte 47, which is 0.
      {"KeyCardTenRooms",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(KeyCard)(port, 0, 12, 0, kKey, "0", 0, "0", kElevenRooms, "", "", "00-00-00",
                                       "00:00:00", 0, 0, 2, 10, 0, 0, 0, 0, 0, 0, 0, 0);
       },
       {{12, {0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {13, {0x00, 0x00, 0x01, 0x00, 0x15, 0x02, 0x00, 0x16, 0x03, 0x00, 0x17, 0x04, 0x00, 0x18, 0x05, 0x00}},
        {14, {0x19, 0x06, 0x00, 0x1A, 0x07, 0x00, 0x1B, 0x08, 0x00, 0x1C, 0x09, 0x00, 0x1D, 0x0A, 0x00, 0x00}}}},
      // List mode 3 in pairs with date mode 2, from block 2: the trailer 3 is
      // stepped over. Flag 23 sets bit 0; argument 25 = -1 gives 0xFF.
      {"KeyCardSpansDateModeTwoFromBlockTwo",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(KeyCard)(port, -1, 2, 0, kKey, "0", 0, "1", kTwoSpans, "10-01-02", "12:00:00",
                                       "09-12-31", "14:30:00", 0, 0, 3, 4, 2, 0x11, 0x22, 0x33, 0, 1, 0, -1);
       },
       {{2, {0x00, 0x00, 0xC1, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x13, 0x9F, 0x73, 0x14, 0x22, 0x60, 0x00}},
        {4, {0x00, 0x01, 0x67, 0x00, 0xFF, 0x81, 0x0C, 0x09}},
        {5, {}}}},
      // List mode 4: the room text is not read, the card looks like list mode 0.
      {"KeyCardNoRoom",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(KeyCard)(port, 258, 16, 0, kKey, "ffff", 0, "123456", "not a room", "", "",
                                       "09-12-31", "14:30:58", 13, 2, 4, 5, 0, 0, 0, 0, 1, 1, 0, 0);
       },
       {{16, {0xFF, 0xFF, 0x03, 0x1E, 0x00, 0x00, 0x01, 0x02, 0x00, 0x13, 0x9F, 0x73, 0xDD, 0x00, 0x00, 0x12}},
        {17, {0x34, 0x56, 0x00, 0x00, 0x00, 0x00}}}},
      // The service cards from their shared leading arguments; argument 7
      // and argument 12 are ignored.
      {"ClearCard",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(ClearCard)(port, kCardNumber, 20, 0, kKey, "1A2B", 55, "ABCDEF12", "09-12-18",
                                         "12:30:45", 13, 66, 0x1FE);
       },
       {{20, {0x2B, 0x1A, 0x24, 0x1C, 0x01, 0x02, 0x03, 0x04, 0xFE, 0x13, 0x92, 0x63, 0xD6, 0x00, 0x00, 0xCD}},
        {21, {0xEF, 0x12}}}},
      {"CheckoutCard",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(CheckoutCard)(port, kCardNumber, 24, 0, kKey, "1A2B", 55, "ABCDEF12", "09-12-18",
                                            "12:30:45", 0, 66, 7);
       },
       {{24, {0x2B, 0x1A, 0x27, 0x00, 0x01, 0x02, 0x03, 0x04, 0x07, 0x13, 0x92, 0x63, 0xD6, 0x00, 0x00, 0xCD}},
        {25, {0xEF, 0x12}}}},
      {"StopCard",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(StopCard)(port, kCardNumber, 28, 0, kKey, "1A2B", 55, "ABCDEF12", "09-12-18",
                                        "12:30:45", 3, 66, 0x12345);
       },
       {{28, {0x2B, 0x1A, 0x22, 0x0C, 0x01, 0x02, 0x03, 0x04, 0x01, 0x13, 0x92, 0x63, 0xD6, 0x00, 0x00, 0xCD}},
        {29, {0xEF, 0x12, 0x00, 0x00, 0x00, 0x00, 0x45, 0x23}}}},
      {"BlacklistCardFlagSet",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(BlacklistCard)(port, kCardNumber, 32, 0, kKey, "1A2B", 55, "ABCDEF12",
                                             "09-12-18", "12:30:45", 10, 66, 258, 5);
       },
       {{32, {0x2B, 0x1A, 0x26, 0x10, 0x01, 0x02, 0x03, 0x04, 0x55, 0x13, 0x92, 0x63, 0xD6, 0x00, 0x00, 0xCD}},
        {33, {0xEF, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}}}},
      {"BlacklistCardFlagClear",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(BlacklistCard)(port, kCardNumber, 36, 0, kKey, "1A2B", 55, "ABCDEF12",
                                             "09-12-18", "12:30:45", 1, 66, -2, 0);
       },
       {{36, {0x2B, 0x1A, 0x26, 0x04, 0x01, 0x02, 0x03, 0x04, 0x2A, 0x13, 0x92, 0x63, 0xD6, 0x00, 0x00, 0xCD}},
        {37, {0xEF, 0x12, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE}}}},
      // Level 1: a building from the clamped first room, 3405 to 6605.
      {"CipherCardBuilding",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(CipherCard)(port, kCardNumber, 40, 0, kKey, "1A2B", 55, "ABCDEF12", "00020300500",
                                          "09-12-18", "12:30:45", 1);
       },
       {{40, {0x2B, 0x1A, 0x60, 0x07, 0x01, 0x02, 0x03, 0x04, 0x03, 0x13, 0x92, 0x63, 0xD6, 0x00, 0x00, 0xCD}},
        {41, {0xEF, 0x12, 0x4D, 0x0D, 0xCD, 0x19, 0xCD, 0xEF, 0x12, 0x01}},
        {42, {}}}},
      // Level 3: one room, plain code, and its extra number.
      {"CipherCardOneRoom",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(CipherCard)(port, kCardNumber, 44, 0, kKey, "1A2B", 55, "ABCDEF12", "00010110102",
                                          "09-12-18", "12:30:45", 3);
       },
       {{44, {0x2B, 0x1A, 0x20, 0x0F, 0x01, 0x02, 0x03, 0x04, 0x09, 0x13, 0x92, 0x63, 0xD6, 0x00, 0x00, 0xCD}},
        {45, {0xEF, 0x12, 0x65, 0x00, 0x02, 0x00, 0xCD, 0xEF, 0x12, 0x03}},
        {46, {}}}},
      // The delete card: the date and time numbers unpacked in bytes 8-13.
      {"DelCard",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(DelCard)(port, kCardNumber, 47, 0, kKey, "1A2B", 55, "09-12-18", "12:30:45");
       },
       {{48, {0x2B, 0x1A, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 9, 12, 18, 12, 30, 45, 0x00, 0x00}},
        {49, {}},
        {50, {}}}},
      // The clock numbers as BCD, second first; argument 12 is ignored.
      {"ClockCard",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(ClockCard)(port, kCardNumber, 52, 0, kKey, "1A2B", 55, "ABCDEF12", "2009-12-31",
                                         "14:30:58", 3, 66);
       },
       {{52, {0x2B, 0x1A, 0x21, 0xAC, 0x01, 0x02, 0x03, 0x04, 0x00, 0x58, 0x30, 0x14, 0x31, 0x12, 0x09, 0xCD}},
        {53, {0xEF, 0x12}}}},
      // Arguments 9, 10, 12, 15 and 16 are ignored; 13 high byte first, the
      // half of 14 low byte first.
      {"FormatDataRegister",
       [](std::int32_t port) {
         return TOBLIX_EXPORT(FormatDataRegister)(port, kCardNumber, 54, 0, kKey, "1A2B", 55, "ABCDEF12",
                                                  nullptr, nullptr, 13, 66, 0x12345, 301, 77, 88);
       },
       {{54, {0x2B, 0x1A, 0x23, 0xBF, 0x01, 0x02, 0x03, 0x04, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCD}},
        {56, {0xEF, 0x12, 0x00, 0x00, 0x00, 0x00, 0x23, 0x45, 0x96, 0x00}}}},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Exports, CardConformance, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace toblix::testing
