#include "rooms.h"

namespace toblix::cli {
namespace {

constexpr const char* kAllowHint = " (--allow-wrapped-room issues it anyway, for locks installed so)";

int PlainCode(const Room& room) {
  return ((room.building - 1) * 32 + (room.floor - 1)) * 100 + room.room;
}

// The span cards count a room 000 as 001 (a building or floor 0 cannot reach them).
Room Clamped(Room room) {
  if (room.room < 1) room.room = 1;
  return room;
}

RoomJudgement Refused(RoomJudgement j, RoomVerdict verdict, bool allowable, std::string why) {
  j.verdict = verdict;
  j.allowable = allowable;
  j.why = std::move(why);
  return j;
}

// What a span card by level opens past its first code, and what it promises.
struct SpanRule {
  int level;
  int width;
  const char* card;
  const char* promise;  // "building" or "floor"
};
constexpr SpanRule kSpans[] = {
    {1, 3200, "a building card (level 1)", "building"},
    {2, 100, "a floor card (level 2)", "floor"},
    {12, 99, "a floor entry (level 12)", "floor"},
};

}  // namespace

RoomJudgement JudgeRoom(const Room& room) {
  RoomJudgement j;
  j.code = PlainCode(room);
  j.stored = static_cast<std::uint16_t>(static_cast<std::uint32_t>(j.code) & 0xFFFFU);
  const std::string name = "room " + RoomName(Room{room.building, room.floor, room.room, 0});
  if (room.building < 1 || room.building > 99)
    return Refused(j, RoomVerdict::kOutOfRange, false, "the building must be 1 to 99");
  if (room.floor < 1 || room.floor > 32)
    return Refused(j, RoomVerdict::kOutOfRange, false, "the floor must be 1 to 32");
  if (room.room < 0 || room.room > 99) {
    return Refused(j, RoomVerdict::kOutOfRange, false,
                   "the room must be 0 to 99 (a floor holds 100 room numbers)");
  }
  if (j.code > kHighestRoomCode) {
    const std::string onto = RoomName(RoomOfCode(j.stored));
    return Refused(j, RoomVerdict::kWraps, true,
                   name + " has code " + std::to_string(j.code) + ", past " +
                       std::to_string(kHighestRoomCode) + ", the highest a card holds: the card would hold " +
                       std::to_string(j.stored) + ", the code of room " + onto + ", and open its door" +
                       kAllowHint);
  }
  if (j.code > kEveryRoomLastCode) {
    return Refused(j, RoomVerdict::kOutOfRange, true,
                   name + " has code " + std::to_string(j.code) + ", past " +
                       std::to_string(kEveryRoomLastCode) +
                       ", the last code the every-room card (level 0) opens" + kAllowHint);
  }
  if (room.room == 0) {
    return Refused(j, RoomVerdict::kOutOfRange, true,
                   name +
                       ": room numbers start at 001; the building and floor cards count 000 as 001 "
                       "and leave it out" +
                       kAllowHint);
  }
  return j;
}

Room RoomOfCode(std::uint16_t code) {
  return Room{code / 3200 + 1, code % 3200 / 100 + 1, code % 100, 0};
}

const char* VerdictWord(RoomVerdict verdict) {
  switch (verdict) {
    case RoomVerdict::kAccepted: return "accepted";
    case RoomVerdict::kWraps: return "wraps";
    case RoomVerdict::kOutOfRange: return "out_of_range";
  }
  return "";
}

void RequireRoomFits(std::string_view option, std::string_view text, const Room& room, bool allow_wrapped) {
  const RoomJudgement j = JudgeRoom(room);
  if (j.verdict == RoomVerdict::kAccepted || (allow_wrapped && j.allowable)) return;
  throw UsageError(std::string(option) + " '" + std::string(text) + "': " + j.why);
}

void RequireWholeSpan(std::string_view option, std::string_view text, const Room& room, int level,
                      bool allow_wrapped) {
  const SpanRule* rule = nullptr;
  for (const auto& r : kSpans) {
    if (r.level == level) rule = &r;
  }
  const Room first = Clamped(room);
  RequireRoomFits(option, text, first, allow_wrapped);
  if (rule == nullptr) return;
  const std::string head = std::string(option) + " '" + std::string(text) + "': ";
  const bool building = std::string_view(rule->promise) == "building";
  if (room.room > 1 || (building && room.floor != 1)) {
    const Room start{room.building, building ? 1 : room.floor, 1, 0};
    throw UsageError(head + rule->card + " opens " + std::to_string(rule->width) +
                     " codes on from its room, so from " + RoomName(first) + " it leaves out " +
                     RoomName(start) + " of its " + rule->promise + ": give " + RoomName(start));
  }
  const int last = PlainCode(first) + rule->width;
  if (last > kHighestRoomCode && !allow_wrapped) {
    throw UsageError(head + rule->card + " opens codes " + std::to_string(PlainCode(first)) + " to " +
                     std::to_string(last) + ", past " + std::to_string(kHighestRoomCode) +
                     ", the highest a card holds: its last code would be " + std::to_string(last & 0xFFFF) +
                     " (room " + RoomName(RoomOfCode(static_cast<std::uint16_t>(last & 0xFFFF))) +
                     "), below its first, and the " + rule->promise + "'s rooms would not open" + kAllowHint);
  }
}

void RequireRangeEntry(std::string_view option, std::string_view text, const Room& first, const Room& last) {
  const int span = PlainCode(last) - PlainCode(Clamped(first));
  if (span < 0 || span > 255) {
    throw UsageError(std::string(option) + " '" + std::string(text) + "': it spans " + std::to_string(span) +
                     " codes, from " + RoomName(Clamped(first)) + " to " + RoomName(last) +
                     "; a range list entry spans at most 255: split it into several --range");
  }
}

}  // namespace toblix::cli
