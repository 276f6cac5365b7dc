#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cards/room_list.h"

namespace toblix {
namespace {

using Bytes = std::vector<int>;

// One 11-character record: two unread characters, then the digit groups.
std::string Record(int building, int floor, int room, int extra = 0) {
  // Two letters, four ints of at most 11 characters and the terminator need 2 + 4 * 11 + 1 = 47
  // bytes. The field widths are minimums: a room above 999 or another number above 99 would
  // lengthen the record and shift every later one.
  char text[48];  // room for any int, so the compiler sees no truncation
  std::snprintf(text, sizeof text, "xx%02d%02d%03d%02d", building, floor, room, extra);
  return text;
}

// The list's 30 bytes, expected as a prefix followed by zeros.
Bytes Padded(Bytes prefix) {
  // Also cuts a prefix that is longer than the list, so an expected value with too many bytes
  // would not be noticed here.
  prefix.resize(kRoomListBytes, 0);
  return prefix;
}

Bytes ListBytes(const RoomList& list) {
  return Bytes(list.bytes.begin(), list.bytes.end());
}

TEST(RoomCode, PlainAndClamped) {
  struct Case {
    RoomRecord record;
    RoomCodeForm form;
    int code;
  };
  // The code is ((building - 1) * 32 + floor - 1) * 100 + room, cut to 16 bits. Plain, 0/1/1 gives
  // -3200 + 1 = -3199, stored as 62337. The clamped form first raises a building, floor or room of
  // 0 to 1, so 2/0/0 gives 3200 + 1 = 3201.
  const Case cases[] = {
      {{1, 2, 3, 5}, RoomCodeForm::kPlain, 103},
      {{1, 2, 3, 5}, RoomCodeForm::kClamped, 103},
      {{0, 1, 1, 0}, RoomCodeForm::kPlain, 65536 - 3199},
      {{0, 0, 0, 0}, RoomCodeForm::kClamped, 1},
      {{2, 3, 5, 0}, RoomCodeForm::kClamped, 3405},
      {{2, 0, 0, 0}, RoomCodeForm::kClamped, 3201},
      {{99, 99, 999, 0}, RoomCodeForm::kPlain, (((98 * 32) + 98) * 100 + 999) % 65536},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoomCode(c.record, c.form), c.code)
        << c.record.building << "/" << c.record.floor << "/" << c.record.room;
  }
}

TEST(ReadRoomRecord, ReadsGroupsByPositionAndRefusesWhatIsNotThere) {
  struct Case {
    std::string rooms;
    std::size_t index;
    RecordGroups groups;
    bool accepted;
  };
  // A record is 11 characters: two unread, then 2 for the building, 2 for the floor, 3 for the
  // room and 2 for the extra number. Record k starts at 11 * k. A space or sign inside a group
  // that is read is refused, so a lenient number parser would not do.
  const Case cases[] = {
      {"00010200305", 0, RecordGroups::kRoomAndExtra, true},
      {"000102003", 0, RecordGroups::kRoom, true},           // the extra number is not read
      {"000102003", 0, RecordGroups::kRoomAndExtra, false},  // ... but here it is
      {"0001020030", 0, RecordGroups::kRoomAndExtra, false},
      {"00010200305", 1, RecordGroups::kRoom, false},
      {"", 0, RecordGroups::kRoom, false},
      {"0001A200305", 0, RecordGroups::kRoom, false},
      {"00010200-05", 0, RecordGroups::kRoomAndExtra, false},
      {"00 1020030 5", 0, RecordGroups::kRoom, false},
      {"000102003+5", 0, RecordGroups::kRoomAndExtra, false},
      {"ab010200305", 0, RecordGroups::kRoomAndExtra, true},  // characters 1-2 are not read
      {"00010200305" + std::string("00020300400"), 1, RecordGroups::kRoomAndExtra, true},
  };
  for (const auto& c : cases) {
    RoomRecord record{7, 7, 7, 7};
    EXPECT_EQ(ReadRoomRecord(c.rooms, c.index, c.groups, record), c.accepted) << c.rooms << " #" << c.index;
  }
  RoomRecord record;
  ASSERT_TRUE(
      ReadRoomRecord(Record(1, 2, 3, 5) + Record(12, 31, 456, 78), 1, RecordGroups::kRoomAndExtra, record));
  EXPECT_EQ(record.building, 12);
  EXPECT_EQ(record.floor, 31);
  EXPECT_EQ(record.room, 456);
  EXPECT_EQ(record.extra, 78);
}

// The index is one past the largest whose product with 11 fits in size_t. With 64 bits the product
// would wrap around to 6, an offset inside the text, so the bounds check must not rely on that
// multiplication.
TEST(ReadRoomRecord, AHugeIndexIsRefusedWithoutWrapping) {
  RoomRecord record;
  EXPECT_FALSE(
      ReadRoomRecord(Record(1, 2, 3, 5), static_cast<std::size_t>(-1) / 11 + 1, RecordGroups::kRoom, record));
}

// One call of BuildRoomList() and its outcome. The prefix holds only the leading bytes and
// Padded() adds the zeros, so an empty prefix expects an all-zero list, as on refusal.
struct ListCase {
  const char* name;
  std::string rooms;
  std::int32_t list_mode, level, count;
  ResultCode refusal;
  std::int32_t blocks;
  Bytes prefix;
};

// Tests are named by their case, not by the bytes of the struct.
[[maybe_unused]] void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

class RoomListTest : public ::testing::TestWithParam<ListCase> {};

// The fixed 4 is the first block, which matters only for lists that need a link; none of these
// cases is that long.
TEST_P(RoomListTest, BuildsTheListOrRefuses) {
  const ListCase& c = GetParam();
  const RoomList list = BuildRoomList({c.rooms, c.list_mode, c.level, c.count, 4});
  EXPECT_EQ(list.refusal, c.refusal);
  EXPECT_EQ(list.block_count, c.blocks);
  EXPECT_EQ(ListBytes(list), Padded(c.prefix));
}

const std::string kRoom103 = Record(1, 2, 3, 5);

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomListTest,
    ::testing::Values(
        ListCase{"OneRoom", kRoom103, 0, 2, 0, kOk, 2, {0x67, 0x00, 0x05, 0x00}},
        ListCase{"OneRoomPlainCodeBelowOne", Record(0, 1, 1), 0, 0, 0, kOk, 2, {0x81, 0xF3, 0x00}},
        ListCase{"OneRoomMissing", "", 0, 0, 0, kArgumentsRefused, 0, {}},
        ListCase{"RangeBuilding", kRoom103, 1, 1, 0, kOk, 2, {0x67, 0x00, 0xE7, 0x0C}},
        ListCase{"RangeFloor", kRoom103, 1, 2, 0, kOk, 2, {0x67, 0x00, 0xCB, 0x00}},
        ListCase{"RangeWholeHouse", kRoom103, 1, 0, 0, kOk, 2, {0x00, 0x00, 0xE8, 0xFD}},
        ListCase{"RangeClamped", Record(0, 0, 0), 1, 1, 0, kOk, 2, {0x01, 0x00, 0x81, 0x0C}},
        ListCase{"RangeTwoRecords", kRoom103 + Record(1, 3, 5), 1, 13, 0, kOk, 2, {0x67, 0x00, 0xCD, 0x00}},
        ListCase{"RangeSecondRecordMissing", kRoom103, 1, 3, 0, kArgumentsRefused, 0, {}},
        // The first code clamped, the last one plain: 00/00/000 gives 1 and 65536 - 3300.
        ListCase{"RangeZerosFirstClampedLastPlain",
                 Record(0, 0, 0) + Record(0, 0, 0),
                 1,
                 3,
                 0,
                 kOk,
                 2,
                 {0x01, 0x00, 0x1C, 0xF3}},
        ListCase{"RangeWholeHouseStillReadsRecordZero", "", 1, 0, 0, kArgumentsRefused, 0, {}},
        ListCase{"RangeNineCharactersSuffice", "xx0102003", 1, 1, 0, kOk, 2, {0x67, 0x00, 0xE7, 0x0C}},
        ListCase{"ListWithExtra",
                 kRoom103 + Record(1, 3, 5, 9),
                 2,
                 0,
                 2,
                 kOk,
                 3,
                 {0x67, 0x00, 0x05, 0xCD, 0x00, 0x09}},
        ListCase{"ListCountBeyondText", kRoom103, 2, 0, 2, kArgumentsRefused, 0, {}},
        ListCase{"ListZerosPlain", Record(0, 0, 0, 7), 2, 0, 1, kOk, 3, {0x1C, 0xF3, 0x07}},
        ListCase{"ListBadExtra", "xx010200305xx01030050z", 2, 0, 2, kArgumentsRefused, 0, {}},
        ListCase{"ListNoRecords", kRoom103, 2, 0, 0, kOk, 3, {}},
        ListCase{"ListNegativeCount", "", 2, 0, -5, kOk, 3, {}},
        ListCase{"SpanFloor", kRoom103, 3, 12, 1, kOk, 3, {0x67, 0x00, 0x63}},
        ListCase{"SpanPair255", kRoom103 + Record(1, 4, 58), 3, 0, 2, kOk, 3, {0x67, 0x00, 0xFF}},
        ListCase{"SpanPair256", kRoom103 + Record(1, 4, 59), 3, 0, 2, kArgumentsRefused, 0, {}},
        ListCase{"SpanBackwards", Record(1, 4, 58) + kRoom103, 3, 1, 2, kArgumentsRefused, 0, {}},
        ListCase{"SpanLevel11", kRoom103, 3, 11, 1, kArgumentsRefused, 0, {}},
        // Level 11 is refused even with the pair every other level takes; 10 takes it.
        ListCase{"SpanLevel11WithAPair", kRoom103 + Record(1, 4, 58), 3, 11, 2, kArgumentsRefused, 0, {}},
        ListCase{"SpanLevel10WithAPair", kRoom103 + Record(1, 4, 58), 3, 10, 2, kOk, 3, {0x67, 0x00, 0xFF}},
        // First 00/00/000 clamped to 1, last 01/02/000 plain 100 (clamped it would be 101).
        ListCase{"SpanZerosFirstClampedLastPlain",
                 Record(0, 0, 0) + Record(1, 2, 0),
                 3,
                 0,
                 2,
                 kOk,
                 3,
                 {0x01, 0x00, 0x63}},
        ListCase{"SpanFloorZerosClamped", Record(0, 0, 0), 3, 12, 1, kOk, 3, {0x01, 0x00, 0x63}},
        // 65436 to 1: the span is taken modulo 65536.
        ListCase{"SpanAcrossTheTopOfTheCodes",
                 Record(21, 15, 36) + Record(1, 1, 1),
                 3,
                 0,
                 2,
                 kOk,
                 3,
                 {0x9C, 0xFF, 0x65}},
        ListCase{"SpanOddCount", kRoom103 + kRoom103 + kRoom103, 3, 0, 1, kArgumentsRefused, 0, {}},
        ListCase{"SpanExtraNotRead",
                 "xx010200305xx0102003zz",
                 3,
                 12,
                 2,
                 kOk,
                 3,
                 {0x67, 0x00, 0x63, 0x67, 0x00, 0x63}},
        ListCase{"SpanNoRecords", "", 3, 11, 0, kOk, 3, {}},
        ListCase{"SpanNegativeCount", "", 3, 0, -1, kOk, 3, {}},
        ListCase{"NoRoom", "not read", 4, 0, 9, kOk, 2, {}},
        ListCase{"ModeFive", kRoom103, 5, 0, 0, kArgumentsRefused, 0, {}},
        ListCase{"ModeNegative", kRoom103, -1, 0, 0, kArgumentsRefused, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Building 1, floor 1 makes the code equal to the room number, so the expected bytes can be
// written down directly. The extra number has two digits, so the count must stay below 100.
std::string Rooms(int count) {
  std::string rooms;
  for (int k = 0; k < count; ++k) rooms += Record(1, 1, k + 1, k + 1);
  return rooms;
}

// Entry k of a list mode 2 list built by Rooms(): room code k + 1, extra k + 1.
Bytes ListEntries(int count) {
  Bytes bytes;
  for (int k = 0; k < count; ++k) bytes.insert(bytes.end(), {k + 1, 0, k + 1});
  return bytes;
}

// Ten entries of three bytes fill all 30, and byte 29 doubles as the link slot. Exactly ten
// records keep the tenth code but lose its extra number. From eleven on, nine entries remain and
// the tenth gives way to 0, 0 and the first block plus 4.
TEST(ContinuationLink, ListModeTwoKeepsTenEntriesOrLinksAfterNine) {
  Bytes ten = ListEntries(10);
  ten[29] = 0;  // the tenth entry's extra number gives way to the link slot
  Bytes eleven = ListEntries(9);
  eleven.insert(eleven.end(), {0, 0, 4 + 4});
  Bytes from_trailer = ListEntries(9);
  from_trailer.insert(from_trailer.end(), {0, 0, 3 + 4});  // the first block as given, not stepped over
  // The link takes all three bytes of the tenth entry: room 301 leaves no high byte behind.
  const std::string tenth_above_255 = Rooms(9) + Record(1, 4, 1, 10) + Record(1, 1, 11, 11);
  struct FromCase {
    std::string rooms;
    int count;
    std::uint8_t first_block;
    Bytes expected;
  };
  const FromCase cases[] = {{Rooms(9), 9, 4, Padded(ListEntries(9))},
                            {Rooms(10), 10, 4, ten},
                            {Rooms(11), 11, 4, eleven},
                            {Rooms(40), 40, 4, eleven},
                            {Rooms(11), 11, 3, from_trailer},
                            {tenth_above_255, 11, 4, eleven}};
  // Room 301 is 0x012D, so a link that wrote only the last byte would leave 0x01 in byte 28 and
  // fail the last case.
  for (const auto& c : cases) {
    const RoomList list = BuildRoomList({c.rooms, 2, 0, c.count, c.first_block});
    ASSERT_EQ(list.refusal, kOk) << c.count;
    EXPECT_EQ(ListBytes(list), c.expected) << c.count;
  }
}

// Unlike list mode 2, this mode links as soon as there are ten entries, since a tenth would need
// byte 29 for its span. Level 12 takes one record per entry, so the record count is also the entry
// count.
TEST(ContinuationLink, ListModeThreeLinksFromTenEntries) {
  auto spans = [](int count) {
    Bytes bytes;
    for (int k = 0; k < count; ++k) bytes.insert(bytes.end(), {k + 1, 0, 99});
    return bytes;
  };
  struct Case {
    int count;
    std::uint8_t first_block;
    Bytes expected;
  };
  Bytes linked = spans(9);
  linked.insert(linked.end(), {0, 0, 8});
  Bytes wrapped = spans(9);
  wrapped.insert(wrapped.end(), {0, 0, 2});  // (254 + 4) modulo 256
  Bytes from_trailer = spans(9);
  from_trailer.insert(from_trailer.end(), {0, 0, 7});
  const Case cases[] = {
      {9, 4, Padded(spans(9))}, {10, 4, linked}, {25, 4, linked}, {10, 254, wrapped}, {10, 3, from_trailer}};
  for (const auto& c : cases) {
    const std::string rooms = Rooms(c.count);
    const RoomList list = BuildRoomList({rooms, 3, 12, c.count, c.first_block});
    ASSERT_EQ(list.refusal, kOk) << c.count;
    EXPECT_EQ(ListBytes(list), c.expected) << c.count;
  }
}

// With count 15 the bad record is read and the whole list refused, even though only nine entries
// would reach the card. With count 14 the same text passes, because reading stops before that
// record.
TEST(ContinuationLink, RecordsBeyondTheCardAreStillChecked) {
  std::string rooms = Rooms(14) + "xx01010zz99";  // the fifteenth record holds no room number
  EXPECT_EQ(BuildRoomList({rooms, 2, 0, 15, 4}).refusal, kArgumentsRefused);
  EXPECT_EQ(BuildRoomList({rooms, 2, 0, 14, 4}).refusal, kOk);
}

}  // namespace
}  // namespace toblix
