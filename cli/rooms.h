// Which rooms a card can hold without colliding with another: the room code
// is cut to 16 bits, and the span cards open fixed runs of codes, so some
// rooms the form BUILDING-FLOOR-ROOM can name share their code with another
// room or lie outside the run a card of their level opens. The tools refuse
// those unless told the site's locks were installed so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "forms.h"

namespace toblix::cli {

// The highest code a card holds, and the last code the every-room card
// (list mode 1, level 0) opens.
inline constexpr int kHighestRoomCode = 0xFFFF;
inline constexpr int kEveryRoomLastCode = 65000;

enum class RoomVerdict { kAccepted, kWraps, kOutOfRange };

struct RoomJudgement {
  RoomVerdict verdict = RoomVerdict::kAccepted;
  int code = 0;              // ((building - 1) x 32 + floor - 1) x 100 + room, uncut
  std::uint16_t stored = 0;  // the code the card stores: its low 16 bits
  bool allowable = false;    // --allow-wrapped-room issues it anyway
  std::string why;           // empty when accepted: names the room and the limit
};

// What the tools make of a room: accepted; wrapping (its code passes 65535,
// so the card holds another room's code); or out of range (a building, floor
// or room number outside the form, a room 000, which the building and floor
// cards count as 001, or a code past the every-room card's 65000).
RoomJudgement JudgeRoom(const Room& room);

// The room whose code the card holds: the room a wrapping room lands on.
Room RoomOfCode(std::uint16_t code);

// "accepted", "wraps", "out_of_range": the words of share/room_cases.tsv.
const char* VerdictWord(RoomVerdict verdict);

// Throws a UsageError "OPTION 'TEXT': why" unless the room is accepted, or
// allowed by --allow-wrapped-room.
void RequireRoomFits(std::string_view option, std::string_view text, const Room& room, bool allow_wrapped);

// A span card names a building (level 1: 3200 codes) or a floor (level 2,
// and a level 12 list entry: 100 codes) by a room; the span opens from that
// room's code (room 000 counting as 001) on. Throws a UsageError unless the
// room is the first of what the level promises and the span stays within
// 16 bits (the latter allowed by --allow-wrapped-room).
void RequireWholeSpan(std::string_view option, std::string_view text, const Room& room, int level,
                      bool allow_wrapped);

// A range list entry: its span (last - first, the first room counting 000
// as 001) must be 0 to 255.
void RequireRangeEntry(std::string_view option, std::string_view text, const Room& first, const Room& last);

}  // namespace toblix::cli
