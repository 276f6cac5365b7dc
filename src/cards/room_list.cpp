/*
 * Turns fixed-width room text into the byte list that a key card carries. BuildRoomList picks a
 * builder from a table by list mode; the builder reads records through ReadRoomRecord, turns them
 * into 16-bit codes with RoomCode and stores those low byte first. Builders may leave half a list
 * behind when a later record is refused, so BuildRoomList alone decides what the caller sees: a
 * complete list with its block count, or a refusal with zeroed bytes and no blocks.
 */
#include "cards/room_list.h"

#include <algorithm>

namespace toblix {
namespace {

struct DigitGroup {
  std::size_t offset;  // within the record
  std::size_t width;
  std::int32_t RoomRecord::*field;
};

// The extra number must stay last, since ReadRoomRecord skips it by stopping after three groups.
// "00010203407" reads as building 1, floor 2, room 34, extra 7.
constexpr std::array<DigitGroup, 4> kRecordGroups{{
    {2, 2, &RoomRecord::building},
    {4, 2, &RoomRecord::floor},
    {6, 3, &RoomRecord::room},
    {9, 2, &RoomRecord::extra},
}};

bool ReadDigits(std::string_view text, std::size_t offset, std::size_t width, std::int32_t& value) noexcept {
  // The offset is tested first so that the subtraction can't wrap below zero.
  if (offset > text.size() || width > text.size() - offset) return false;
  value = 0;
  for (const char c : text.substr(offset, width)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Three-byte entries (list modes 2 and 3): those beyond the list area are
// checked and counted but stay off the card.
class EntryWriter {
 public:
  explicit EntryWriter(RoomList& list) noexcept : list_(list) {}
  // Ten entries fill the 30 bytes; an eleventh only raises the count, which is how
  // ApplyContinuationLink learns that the list ran over.
  void Add(std::uint16_t code, std::uint8_t third) noexcept {
    const std::size_t at = count_ * 3;
    if (at + 3 <= list_.bytes.size()) {
      list_.bytes[at] = static_cast<std::uint8_t>(code);
      list_.bytes[at + 1] = static_cast<std::uint8_t>(code >> 8);
      list_.bytes[at + 2] = third;
    }
    ++count_;
  }
  [[nodiscard]] std::size_t Count() const noexcept { return count_; }

 private:
  RoomList& list_;
  std::size_t count_ = 0;
};

// Two codes, low byte first: 65000 is stored as E8 FD.
void StoreEntry4(RoomList& list, std::uint16_t first, std::uint16_t second) noexcept {
  list.bytes[0] = static_cast<std::uint8_t>(first);
  list.bytes[1] = static_cast<std::uint8_t>(first >> 8);
  list.bytes[2] = static_cast<std::uint8_t>(second);
  list.bytes[3] = static_cast<std::uint8_t>(second >> 8);
}

// The last three bytes of the third block: 0 while the list fits, else the
// block at the same place in the next sector, where it would go on.
void ApplyContinuationLink(RoomList& list, std::size_t entries, std::size_t fitting,
                           std::uint8_t first_block) noexcept {
  const std::size_t slot = kRoomListBytes - 3;
  if (entries > fitting) {
    // The link takes the last entry's place, whatever was stored there; a first block of 4 gives
    // 0, 0, 8.
    list.bytes[slot] = 0;
    list.bytes[slot + 1] = 0;
    list.bytes[slot + 2] = static_cast<std::uint8_t>(first_block + 4);
  } else {
    list.bytes[slot + 2] = 0;
  }
}

// A negative count converted directly would become a huge unsigned one, so it is turned into 0
// here.
std::size_t RecordsToRead(std::int32_t record_count) noexcept {
  return record_count < 0 ? 0 : static_cast<std::size_t>(record_count);
}

// Reads the first record whatever the record count says. Building 1, floor 2, room 34, extra 7
// gives code 134 and the bytes 86 00 07.
ResultCode SingleRoom(const RoomListArguments& a, RoomList& list) noexcept {
  RoomRecord record;
  if (!ReadRoomRecord(a.rooms, 0, RecordGroups::kRoomAndExtra, record)) return kArgumentsRefused;
  const std::uint16_t code = RoomCode(record, RoomCodeForm::kPlain);
  list.bytes[0] = static_cast<std::uint8_t>(code);
  list.bytes[1] = static_cast<std::uint8_t>(code >> 8);
  list.bytes[2] = static_cast<std::uint8_t>(record.extra);
  return kOk;
}

struct RangeByLevel {
  std::int32_t level;
  std::uint16_t span;
};
// The spans follow the code layout: 32 floors of 100 codes make 3200, one floor makes 100.
constexpr std::array<RangeByLevel, 2> kRangeSpans{{{1, 3200}, {2, 100}}};

ResultCode RoomRange(const RoomListArguments& a, RoomList& list) noexcept {
  RoomRecord record;
  // Read before the level is looked at, so even level 0, which stores fixed codes, refuses a bad
  // first record.
  if (!ReadRoomRecord(a.rooms, 0, RecordGroups::kRoom, record)) return kArgumentsRefused;
  if (a.level == 0) {  // every room of the house
    StoreEntry4(list, 0, 65000);
    return kOk;
  }
  // Clamping lets zeros stand for the start of a building or floor: building 2, floor 0, room 0
  // becomes code 3201, and level 1 then ends the range at 6401.
  const std::uint16_t first = RoomCode(record, RoomCodeForm::kClamped);
  for (const auto& range : kRangeSpans) {
    if (range.level == a.level) {
      StoreEntry4(list, first, static_cast<std::uint16_t>(first + range.span));
      return kOk;
    }
  }
  RoomRecord last;
  // Levels without a fixed span take their end from the second record, unclamped.
  if (!ReadRoomRecord(a.rooms, 1, RecordGroups::kRoom, last)) return kArgumentsRefused;
  StoreEntry4(list, first, RoomCode(last, RoomCodeForm::kPlain));
  return kOk;
}

ResultCode RoomsWithExtra(const RoomListArguments& a, RoomList& list) noexcept {
  EntryWriter entries(list);
  const std::size_t n = RecordsToRead(a.record_count);
  for (std::size_t index = 0; index < n; ++index) {
    RoomRecord record;
    // Entries already added stay in the list on this return; BuildRoomList clears them.
    if (!ReadRoomRecord(a.rooms, index, RecordGroups::kRoomAndExtra, record)) return kArgumentsRefused;
    entries.Add(RoomCode(record, RoomCodeForm::kPlain), static_cast<std::uint8_t>(record.extra));
  }
  ApplyContinuationLink(list, entries.Count(), 10, a.first_block);
  return kOk;
}

// Level 12 takes one record per entry (a floor's 99 rooms), level 11 has no
// span rule, every other level takes pairs of first and last room.
ResultCode RoomSpans(const RoomListArguments& a, RoomList& list) noexcept {
  EntryWriter entries(list);
  const std::size_t n = RecordsToRead(a.record_count);
  for (std::size_t index = 0; index < n; ++index) {
    RoomRecord record;
    if (!ReadRoomRecord(a.rooms, index, RecordGroups::kRoom, record)) return kArgumentsRefused;
    const std::uint16_t first = RoomCode(record, RoomCodeForm::kClamped);
    // Kept for level 12; the other levels that get past the next check replace it.
    std::uint32_t span = 99;
    if (a.level == 11) return kArgumentsRefused;
    if (a.level != 12) {
      // Steps onto the pair's second record, and the loop's own increment then moves to the next
      // pair. An odd count ends here with a refusal.
      if (++index >= n) return kArgumentsRefused;
      if (!ReadRoomRecord(a.rooms, index, RecordGroups::kRoom, record)) return kArgumentsRefused;
      // The 16-bit cast turns a last room just before the first into a large span: 130 - 134
      // becomes 65532, which the limit below refuses. From 134 to 150 the span is 16.
      span = static_cast<std::uint16_t>(RoomCode(record, RoomCodeForm::kPlain) - first);
    }
    if (span > 255) return kArgumentsRefused;
    entries.Add(first, static_cast<std::uint8_t>(span));
  }
  // The tenth entry's place holds the link, so nine stay on the card.
  ApplyContinuationLink(list, entries.Count(), 9, a.first_block);
  return kOk;
}

// Succeeds without reading the room text, so that text may be empty; the list bytes keep their
// initial zeros.
ResultCode NoRoom(const RoomListArguments&, RoomList&) noexcept {
  return kOk;
}

struct ListModeEntry {
  ResultCode (*build)(const RoomListArguments&, RoomList&) noexcept;
  std::int32_t blocks;
};

// Indexed directly by list mode, so the order of the rows matters.
constexpr std::array<ListModeEntry, 5> kListModes{{
    {&SingleRoom, 2},
    {&RoomRange, 2},
    {&RoomsWithExtra, 3},
    {&RoomSpans, 3},
    {&NoRoom, 2},  // stored as list mode 0 with room code and extra number 0
}};

}  // namespace

bool ReadRoomRecord(std::string_view rooms, std::size_t index, RecordGroups groups,
                    RoomRecord& record) noexcept {
  // Checked before multiplying, so no index can wrap around.
  if (index > rooms.size() / kRoomRecordCharacters) return false;
  const std::size_t start = index * kRoomRecordCharacters;
  const std::size_t group_count = groups == RecordGroups::kRoomAndExtra ? 4 : 3;
  // Filled aside so that the caller's record changes only on success; an extra number that was not
  // asked for comes out as 0.
  RoomRecord read;
  for (std::size_t g = 0; g < group_count; ++g) {
    const DigitGroup& group = kRecordGroups[g];
    if (!ReadDigits(rooms, start + group.offset, group.width, read.*group.field)) return false;
  }
  record = read;
  return true;
}

// Building 2, floor 3, room 5 gives (32 + 2) * 100 + 5 = 3405. In the plain form a 0 is not lifted
// to 1: building 0, floor 1, room 1 gives -3199, kept as 62337.
std::uint16_t RoomCode(const RoomRecord& record, RoomCodeForm form) noexcept {
  RoomRecord r = record;
  if (form == RoomCodeForm::kClamped) {
    r.building = std::max(r.building, 1);
    r.floor = std::max(r.floor, 1);
    r.room = std::max(r.room, 1);
  }
  // Unsigned arithmetic keeps the low 16 bits of the signed result.
  const auto building = static_cast<std::uint32_t>(r.building);
  const auto floor = static_cast<std::uint32_t>(r.floor);
  const auto room = static_cast<std::uint32_t>(r.room);
  return static_cast<std::uint16_t>(((building - 1U) * 32U + (floor - 1U)) * 100U + room);
}

RoomList BuildRoomList(const RoomListArguments& arguments) noexcept {
  RoomList list;
  // Must come before the table lookup, which has no bounds check of its own.
  if (arguments.list_mode < 0 || arguments.list_mode >= static_cast<std::int32_t>(kListModes.size())) {
    list.refusal = kArgumentsRefused;
    return list;
  }
  const ListModeEntry& mode = kListModes[static_cast<std::size_t>(arguments.list_mode)];
  list.refusal = mode.build(arguments, list);
  if (list.refusal != kOk) list.bytes.fill(0);
  list.block_count = list.refusal == kOk ? mode.blocks : 0;
  return list;
}

}  // namespace toblix
