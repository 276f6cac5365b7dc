/*
 * Checks whole key cards: the header fields, the date field for each date mode, the room list that
 * follows from byte 18, and the refusals. Example() describes a valid one-room card, and the tests
 * change the few arguments they are about before calling BuildKeyCard(). The returned CardBuild
 * carries the image, the number of blocks and a refusal code; a refused card reports 0 blocks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "card_image_slice.h"
#include "cards/key_card.h"

namespace toblix {
namespace {

// Building 1, floor 2, room 3, extra number 5: room code 103.
constexpr const char* kRoom103 = "00010200305";

// This card must stay valid, since the tests below rely on it being accepted before their own
// changes. Level 2 with mode bits 1 gives mode byte 2 * 4 + 1 = 0x09.
KeyCardArguments Example() {
  KeyCardArguments a;
  a.header = {5, "12", "abc"};
  a.first_block = 4;
  a.rooms = kRoom103;
  a.date = "09-12-31";
  a.time = "14:30:58";
  a.level = 2;
  a.mode_bits = 1;
  a.list_mode = 0;
  a.date_mode = 0;
  a.option1 = true;
  a.option0 = false;
  a.type_byte = 7;
  return a;
}

// The date packs as 9 * 512 + 12 * 32 + 31 = 0x139F. The time packs as 14 * 2048 + 30 * 32 + 58 /
// 2 = 0x73DD, so odd seconds are lost. The 24-bit code 0x000ABC crosses the block border: its
// first byte is 15, the other two open the second block.
TEST(KeyCard, TheTwoBlocksOfTheWorkedExample) {
  const CardBuild card = BuildKeyCard(Example());
  ASSERT_EQ(card.refusal, kOk);
  EXPECT_EQ(card.block_count, 2);
  // Byte 13 carries no field and is 0.
  EXPECT_EQ(Slice(card.image, 0, 16), (Bytes{0x12, 0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0x05, 0x07, 0x13, 0x9F,
                                             0x73, 0xDD, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Slice(card.image, 16, 16),
            (Bytes{0x0A, 0xBC, 0x67, 0x00, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Slice(card.image, 32, 16), Bytes(16, 0));
}

TEST(KeyCard, CardTypeAndModeByte) {
  struct Case {
    std::int32_t list_mode, date_mode, level, mode_bits;
    bool option1, option0;
    int card_type, mode_byte;
  };
  // In the first row 0x82 is list mode 2 shifted left by 6 plus option1 in bit 1, and 0x33 is date
  // mode 1 shifted by 5, level code 4 shifted by 2, and mode bits 3. Levels from 10 have the code
  // level - 6, so level 14 gives 8, whose low three bits are 0.
  const Case cases[] = {
      {2, 1, 10, 3, true, false, 0x82, 0x33},
      {4, 0, 0, 0, true, true, 0x03, 0x00},     // list mode 4 is stored as list mode 0
      {3, 7, 13, 6, false, true, 0xC1, 0xFE},   // date mode 7 and the low two mode bits
      {1, 9, 14, 0, false, false, 0x40, 0x20},  // only the low three bits of each count
  };
  // The two records have codes 103 and 358. Their distance of 255 is the largest that list mode 3
  // accepts, so one text serves all the rows.
  for (const auto& c : cases) {
    KeyCardArguments a = Example();
    a.rooms =
        "00010200305"
        "00010405800";
    a.record_count = 2;
    a.list_mode = c.list_mode;
    a.date_mode = c.date_mode;
    a.level = c.level;
    a.mode_bits = c.mode_bits;
    a.option1 = c.option1;
    a.option0 = c.option0;
    const CardBuild card = BuildKeyCard(a);
    ASSERT_EQ(card.refusal, kOk) << c.list_mode;
    EXPECT_EQ(card.image[2], c.card_type) << c.list_mode;
    EXPECT_EQ(card.image[3], c.mode_byte) << c.list_mode;
  }
}

TEST(KeyCard, DateFieldByDateMode) {
  struct Case {
    std::int32_t date_mode;
    Bytes date_field;
  };
  // Date mode 1 stores the three extras complemented (0x01 becomes 0xFE). Date mode 2 keeps only
  // the high byte of each packed time, 0x73 and 0x60, to make room for the second date, 0x1422.
  const Case cases[] = {
      {0, {0x13, 0x9F, 0x73, 0xC0, 0x00, 0x00}},
      {1, {0x13, 0x9F, 0xFE, 0xDF, 0x00, 0x00}},
      {2, {0x13, 0x9F, 0x73, 0x14, 0x22, 0x60}},
      {3, {0, 0, 0, 0, 0, 0}},
      {-1, {0, 0, 0, 0, 0, 0}},
      // Eight and more: no layout, although the low three bits name one.
      {8, {0, 0, 0, 0, 0, 0}},
      {9, {0, 0, 0, 0, 0, 0}},
      {10, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    KeyCardArguments a = Example();
    a.date = "09-12-31";
    a.time = "14:30:00";
    a.second_date = "10-01-02";
    a.second_time = "12:00:00";
    a.extra1 = 0x01;
    a.extra2 = 0x20;
    a.extra3 = 0xFF;
    a.date_mode = c.date_mode;
    const CardBuild card = BuildKeyCard(a);
    EXPECT_EQ(Slice(card.image, 9, 6), c.date_field) << "date mode " << c.date_mode;
  }
}

TEST(KeyCard, DateModeOneComplementsZeroExtrasToFF) {
  KeyCardArguments a = Example();
  a.date_mode = 1;
  EXPECT_EQ(Slice(BuildKeyCard(a).image, 11, 3), (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST(KeyCard, ArgumentsOutsideTheirModesHaveNoEffect) {
  const CardBuild reference = BuildKeyCard(Example());
  KeyCardArguments a = Example();
  a.second_date = "99-99-99";  // date mode 2 only
  a.second_time = "99:99:99";
  a.extra1 = a.extra2 = a.extra3 = 0x5A;  // date mode 1 only
  a.record_count = 77;                    // list modes 2 and 3 only
  a.rooms = "00010200305garbage";
  EXPECT_EQ(BuildKeyCard(a).image, reference.image);

  // List mode 4 does not read the room text at all, so even text that is no record is accepted and
  // bytes 18-21 stay 0.
  KeyCardArguments no_room = Example();
  no_room.list_mode = 4;
  no_room.rooms = "";
  KeyCardArguments other = no_room;
  other.rooms = "not a room";
  EXPECT_EQ(BuildKeyCard(no_room).image, BuildKeyCard(other).image);
  EXPECT_EQ(Slice(BuildKeyCard(no_room).image, 18, 4), Bytes(4, 0));
}

TEST(KeyCard, ListModesTwoAndThreeFillThreeBlocks) {
  KeyCardArguments a = Example();
  a.list_mode = 2;
  a.record_count = 0;
  const CardBuild empty = BuildKeyCard(a);
  EXPECT_EQ(empty.block_count, 3);
  EXPECT_EQ(Slice(empty.image, 18, 30), Bytes(30, 0));

  a.list_mode = 3;
  a.level = 12;
  a.record_count = 1;
  const CardBuild one = BuildKeyCard(a);
  EXPECT_EQ(one.block_count, 3);
  // The third byte of the entry is a span: at level 12 one record covers its code and the next 99
  // (0x63).
  EXPECT_EQ(Slice(one.image, 16, 6), (Bytes{0x0A, 0xBC, 0x67, 0x00, 0x63, 0x00}));
}

TEST(KeyCard, RefusalsCarry101AndNoImage) {
  struct Case {
    std::int32_t list_mode, level, count;
    const char* rooms;
  };
  // The rows fail in turn for an unknown list mode, a record one character short, level 11 in list
  // mode 3, a span of 359 - 103 = 256 that does not fit a byte, and a count of 3 with two records.
  const Case cases[] = {
      {5, 2, 0, "00010200305"},
      {0, 2, 0, "0001020030"},
      {3, 11, 1, "00010200305"},
      {3, 0, 2, "0001020030500010405900"},
      {2, 0, 3, "0001020030500010405900"},
  };
  for (const auto& c : cases) {
    KeyCardArguments a = Example();
    a.list_mode = c.list_mode;
    a.level = c.level;
    a.record_count = c.count;
    a.rooms = c.rooms;
    const CardBuild card = BuildKeyCard(a);
    EXPECT_EQ(card.refusal, kArgumentsRefused) << c.rooms;
    EXPECT_EQ(card.block_count, 0) << c.rooms;
  }
}

}  // namespace
}  // namespace toblix
