#include "cards.h"

#include <sstream>

#include "port_check.h"
#include "rooms.h"

namespace toblix::cli {
namespace {

// Keeps the low 32 bits, so values above the signed range come out negative with the same bit
// pattern: 4294967295 becomes -1 and 2147483648 becomes -2147483648.
std::int32_t AsInt32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The range is checked on 64 bits before narrowing, so max may go up to 0xFFFFFFFF.
std::int32_t Number(std::string_view option, const std::string& text, std::int64_t min, std::int64_t max) {
  return AsInt32(Require(option, text, ParseNumber(text, min, max)));
}

// getline yields no part after a final comma, so one is added by hand. "1,2,3," thus gives four
// parts and fails the count of three in PrepareGuest. An empty text gives none.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  if (!text.empty() && text.back() == ',') parts.emplace_back();
  return parts;
}

// The records follow each other without a separator, so the reader depends on their fixed length
// and on the count passed beside them.
std::string Records(const std::vector<Room>& rooms) {
  std::string text;
  for (const auto& room : rooms) text += RoomRecordText(room);
  return text;
}

// The first and last room of every --range, in order; a range list entry
// (entry true) also within the 255 codes it can span.
std::vector<Room> RangeRecords(const std::vector<std::string>& ranges, bool allow_wrapped, bool entry) {
  std::vector<Room> rooms;
  for (const auto& text : ranges) {
    const auto [first, last] = Require("--range", text, ParseRoomRange(text));
    RequireRoomFits("--range", text, first, allow_wrapped);
    RequireRoomFits("--range", text, last, allow_wrapped);
    if (entry) RequireRangeEntry("--range", text, first, last);
    rooms.push_back(first);
    rooms.push_back(last);
  }
  return rooms;
}

// Every --room, each a room a card can hold; at level 1, 2 (a span card)
// or 12 (a floor list) each names the whole building or floor it opens.
std::vector<Room> RoomRecords(const std::vector<std::string>& texts, bool allow_wrapped,
                              int span_level = -1) {
  std::vector<Room> rooms;
  for (const auto& text : texts) {
    const Room room = Require("--room", text, ParseRoom(text));
    if (span_level < 0) {
      RequireRoomFits("--room", text, room, allow_wrapped);
    } else {
      RequireWholeSpan("--room", text, room, span_level, allow_wrapped);
    }
    rooms.push_back(room);
  }
  return rooms;
}

int ChooseListMode(const GuestOptions& options, int level) {
  if (!options.list_mode.empty()) {
    const int mode =
        static_cast<int>(Require("--list-mode", options.list_mode, ParseNumber(options.list_mode, 0, 4)));
    if (options.no_room && mode != kNoRoom)
      throw UsageError("--no-room is list mode 4, not " + options.list_mode);
    return mode;
  }
  if (!options.ranges.empty()) {
    // List mode 1 gives levels 0, 1 and 2 fixed spans (every room, a building,
    // a floor); a range at those levels goes into the range list instead.
    return options.ranges.size() == 1 && level != 0 && level != 1 && level != 2 ? kRoomSpan : kRangeList;
  }
  if (options.rooms.empty()) {
    // A card for no room is asked for by name, never made for a forgotten --room.
    if (!options.no_room)
      throw UsageError("give --room or --range, or --no-room for a card that opens no room");
    return kNoRoom;
  }
  return options.rooms.size() == 1 ? kOneRoom : kRoomList;
}

void RequireCount(bool ok, const std::string& message) {
  if (!ok) throw UsageError(message);
}

// The room records of the chosen list mode.
std::vector<Room> GuestRooms(const GuestOptions& options, int list_mode, int level) {
  const bool rooms = !options.rooms.empty();
  const bool ranges = !options.ranges.empty();
  const bool allow = options.allow_wrapped_room;
  RequireCount(!(rooms && ranges), "--room and --range cannot be mixed on one card");
  RequireCount(!(options.no_room && (rooms || ranges)),
               "--no-room: the card holds no room: give no --room or --range");
  const std::string mode = "--list-mode " + std::to_string(list_mode);
  switch (list_mode) {
    case kOneRoom:
      RequireCount(options.rooms.size() == 1 && !ranges, mode + " holds exactly one --room");
      return RoomRecords(options.rooms, allow);
    case kRoomSpan:
      if (level == 0) {
        // Every room: the library still reads one record, whatever it holds.
        RequireCount(!ranges && !rooms, mode + " at level 0 opens every room: give no --room or --range");
        return {Room{1, 1, 0, 0}};
      }
      if (level == 1 || level == 2) {
        RequireCount(options.rooms.size() == 1 && !ranges,
                     mode + " at level " + std::to_string(level) + " takes one --room of the " +
                         (level == 1 ? "building" : "floor") + " it opens");
        return RoomRecords(options.rooms, allow, level);
      }
      RequireCount(options.ranges.size() == 1 && !rooms, mode + " holds exactly one --range");
      return RangeRecords(options.ranges, allow, false);
    case kRoomList:
      RequireCount(!ranges, mode + " holds --room entries, not --range");
      RequireCount(options.rooms.size() <= kMaxListedRooms, "--room: a card holds at most 10 rooms");
      return RoomRecords(options.rooms, allow);
    case kRangeList:
      if (level == 12) {
        // Level 12 lists whole floors: one room of each floor.
        RequireCount(!ranges, mode + " at level 12 lists floors: give one --room per floor, not --range");
        RequireCount(options.rooms.size() <= kMaxListedRanges, "--room: a card holds at most 9 floors");
        return RoomRecords(options.rooms, allow, level);
      }
      RequireCount(!rooms, mode + " holds --range entries, not --room");
      RequireCount(options.ranges.size() <= kMaxListedRanges, "--range: a card holds at most 9 ranges");
      return RangeRecords(options.ranges, allow, true);
    default: RequireCount(!rooms && !ranges, mode + " holds no room: give no --room or --range"); return {};
  }
}

}  // namespace

// date_required is true only for the guest card; the other callers let an empty date become today.
CardCall PrepareCard(const CardOptions& options, bool date_required) {
  CardCall call;
  call.port = RequirePort(options.port);
  call.card_number = Number("--card-number", options.card_number, 0, 0xFFFFFFFFLL);
  call.block = Require("--block", options.block, ParseBlock(options.block));
  call.diversify = options.diversify ? 1 : 0;
  call.key = Require("--key", options.key, ParseKey(options.key));
  call.code16 = Require("--code16", options.code16, ParseHexText(options.code16, 1, 4));
  call.code24 = Require("--code24", options.code24, ParseHexText(options.code24, 1, 6));
  call.level = Require("--level", options.level, ParseLevel(options.level));
  // Both values come from one reading of the clock, so a card that takes both cannot get the date
  // from before midnight and the time from after it.
  const auto [today, now] = Now();
  if (options.date.empty() && date_required) throw UsageError("--date is required (YY-MM-DD or YYYY-MM-DD)");
  call.date =
      LibraryDate(options.date.empty() ? today : Require("--date", options.date, ParseDate(options.date)));
  call.time =
      LibraryTime(options.time.empty() ? now : Require("--time", options.time, ParseTime(options.time)));
  return call;
}

KeyCardCall PrepareGuest(const GuestOptions& options) {
  // The default is put into a copy before PrepareCard runs, which would otherwise fill an empty
  // time with the present one.
  GuestOptions with_time = options;
  if (with_time.time.empty()) with_time.time = "12:00";
  KeyCardCall call;
  call.card = PrepareCard(with_time, true);
  call.list_mode = ChooseListMode(options, call.card.level);
  const auto rooms = GuestRooms(options, call.list_mode, call.card.level);
  call.rooms = Records(rooms);
  // Counts records, not options: two ranges give 4, and mode 1 at level 0 gives 1 although no room
  // was typed.
  call.record_count = static_cast<std::int32_t>(rooms.size());

  call.date_mode = static_cast<std::int32_t>(
      Require("--date-mode", options.date_mode, ParseNumber(options.date_mode, 0, 2)));
  // The second date and time are used in mode 2 only. In the other modes they are refused, so that
  // nobody believes they reached the card.
  if (call.date_mode == 2) {
    if (options.second_date.empty())
      throw UsageError("--date-mode 2 needs --second-date (YY-MM-DD or YYYY-MM-DD)");
    call.second_date =
        LibraryDate(Require("--second-date", options.second_date, ParseDate(options.second_date)));
    const std::string time = options.second_time.empty() ? "12:00" : options.second_time;
    call.second_time = LibraryTime(Require("--second-time", time, ParseTime(time)));
  } else if (!options.second_date.empty() || !options.second_time.empty()) {
    throw UsageError("--second-date and --second-time belong to --date-mode 2");
  }
  const auto bytes = SplitCommas(options.date_bytes);
  // The three bytes are checked in every date mode, not just mode 1; the default "0,0,0" passes.
  if (bytes.size() != 3) {
    throw UsageError("--date-bytes '" + options.date_bytes + "': expected three bytes X,Y,Z such as 1,2,3");
  }
  for (std::size_t i = 0; i < 3; ++i) {
    call.date_bytes[i] = Require("--date-bytes", options.date_bytes, ParseByte(bytes[i]));
  }
  call.mode_bits = static_cast<std::int32_t>(
      Require("--mode-bits", options.mode_bits, ParseNumber(options.mode_bits, 0, 3)));
  call.option1 = options.option1 ? 1 : 0;
  call.option0 = options.option0 ? 1 : 0;
  call.type_byte = Require("--type-byte", options.type_byte, ParseByte(options.type_byte));
  return call;
}

ServiceCall PrepareService(ServiceKind kind, const ServiceOptions& options) {
  ServiceCall call;
  call.card = PrepareCard(options, false);
  switch (kind) {
    case ServiceKind::kClear:
    case ServiceKind::kCheckout:
      call.type_byte = Require("--type-byte", options.type_byte, ParseByte(options.type_byte));
      break;
    case ServiceKind::kStop: call.value = Number("--value", options.value, 0, 0xFFFF); break;
    case ServiceKind::kBlacklist:
      call.value = Number("--value", options.value, 0, 0xFFFFFFFFLL);
      call.flag = options.flag ? 1 : 0;
      break;
    case ServiceKind::kCipher: {
      const int level = call.card.level;
      const bool has_room = level == 1 || level == 2 || level == 3;
      if (has_room && options.room.empty()) {
        throw UsageError("--room is required at level " + std::to_string(level) +
                         " (BUILDING-FLOOR-ROOM[/EXTRA] such as 1-2-003)");
      }
      if (!has_room && !options.room.empty()) {
        throw UsageError("--room: a cipher card of level " + std::to_string(level) + " holds no room");
      }
      if (has_room) {
        const Room room = Require("--room", options.room, ParseRoom(options.room));
        // Levels 1 and 2 open a building's or a floor's span; level 3 one room.
        if (level == 3) {
          RequireRoomFits("--room", options.room, room, options.allow_wrapped_room);
        } else {
          RequireWholeSpan("--room", options.room, room, level, options.allow_wrapped_room);
        }
        call.room = RoomRecordText(room);
      }
      break;
    }
    case ServiceKind::kDelete:
    case ServiceKind::kClock: break;
  }
  return call;
}

DataRegisterCall PrepareDataRegister(const DataRegisterOptions& options) {
  DataRegisterCall call;
  call.card = PrepareCard(options, false);
  call.word22 = Number("--word22", options.word22, 0, 0xFFFF);
  // The limit is 131071, the largest value whose half, rounded down to 65535, still fits two
  // bytes.
  call.half24 = Number("--half24", options.half24, 0, 2 * 0xFFFF + 1);
  return call;
}

InstallCall PrepareInstall(const InstallOptions& options) {
  InstallCall call;
  call.port = RequirePort(options.port);
  // Unlike the other cards' key, this one has no default. The test comes before ParseKey so that
  // the message can say which key is meant.
  if (options.key.empty()) throw UsageError("--key is required (12 hexadecimal digits: the system key)");
  call.key = Require("--key", options.key, ParseKey(options.key));
  call.code16 = Require("--code16", options.code16, ParseHexText(options.code16, 1, 4));
  if (options.values.size() > call.values.size()) throw UsageError("--values: at most eight values");
  // All eight places are filled: with two values typed, the last six become "0".
  for (std::size_t i = 0; i < call.values.size(); ++i) {
    call.values[i] = i < options.values.size()
                         ? Require("--values", options.values[i], ParseHexText(options.values[i], 1, 6))
                         : "0";
  }
  call.byte38 = Require("--byte38", options.byte38, ParseByte(options.byte38));
  call.byte30 = Require("--byte30", options.byte30, ParseByte(options.byte30));
  call.word28 = Number("--word28", options.word28, 0, 0xFFFF);
  call.clock_flag = options.clock_flag ? 1 : 0;
  // The default 0x43 has just bits 0, 1 and 6 set, so all seven arguments come out 0. With 0x04,
  // option24 becomes 1 through its own bit, and option22, option29 and option23 become 1 because
  // their bits are clear.
  const int bits = static_cast<int>(Number("--options", options.options, 0, 0x7F));
  const auto bit = [bits](int n) { return (bits >> n) & 1; };
  // Bits 0, 1 and 6 are set by a zero argument, the others by a non-zero one.
  call.option22 = 1 - bit(0);
  call.option29 = 1 - bit(1);
  call.option24 = bit(2);
  call.option30 = bit(3);
  call.option26 = bit(4);
  call.option32 = bit(5);
  call.option23 = 1 - bit(6);
  // Done here again because this card does not go through PrepareCard; an empty date or time is
  // filled in the same way.
  const auto [today, now] = Now();
  call.date =
      LibraryDate(options.date.empty() ? today : Require("--date", options.date, ParseDate(options.date)));
  call.time =
      LibraryTime(options.time.empty() ? now : Require("--time", options.time, ParseTime(options.time)));
  return call;
}

}  // namespace toblix::cli
