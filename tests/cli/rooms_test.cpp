// Rooms that cannot collide, line by line from share/room_cases.tsv (the
// table the bindings check their own layers against), then the span cards.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cards.h"
#include "forms.h"
#include "rooms.h"

namespace toblix::cli {
namespace {

struct TableRow {
  Room room;
  int stored = 0;
  std::string verdict, onto, with_allow, line;
};

std::vector<TableRow> ReadTable() {
  std::ifstream file(TOBLIX_SHARE_DIR "/room_cases.tsv");
  EXPECT_TRUE(file) << "share/room_cases.tsv not found";
  std::vector<TableRow> rows;
  bool header = true;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      EXPECT_EQ(line, "building\tfloor\troom\tstored_code\tverdict\twraps_onto\twith_allow");
      header = false;
      continue;
    }
    std::istringstream fields(line);
    TableRow row;
    row.line = line;
    fields >> row.room.building >> row.room.floor >> row.room.room >> row.stored >> row.verdict >> row.onto >>
        row.with_allow;
    EXPECT_FALSE(fields.fail()) << line;
    rows.push_back(row);
  }
  return rows;
}

// The text a technician types for the row's room: 21-32-099.
std::string Typed(const Room& room) {
  return std::to_string(room.building) + "-" + std::to_string(room.floor) + "-" +
         (room.room < 10    ? "00"
          : room.room < 100 ? "0"
                            : "") +
         std::to_string(room.room);
}

// "accepted", or the refusal's verdict, of a one-room guest card.
std::string GuestVerdict(const Room& room, bool allow, std::string& message) {
  GuestOptions options;
  options.port = "3";
  options.date = "2025-06-14";
  options.rooms = {Typed(room)};
  options.allow_wrapped_room = allow;
  try {
    const KeyCardCall call = PrepareGuest(options);
    EXPECT_EQ(call.rooms, RoomRecordText(room));
    return "accepted";
  } catch (const UsageError& e) {
    message = e.what();
    return "refused";
  }
}

TEST(Rooms, EveryCaseOfTheSharedTable) {
  const auto rows = ReadTable();
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    const RoomJudgement j = JudgeRoom(row.room);
    EXPECT_EQ(j.stored, row.stored) << row.line;
    EXPECT_EQ(VerdictWord(j.verdict), row.verdict) << row.line;
    EXPECT_EQ(j.verdict == RoomVerdict::kWraps ? RoomName(RoomOfCode(j.stored)) : "-", row.onto) << row.line;
    EXPECT_EQ(j.verdict == RoomVerdict::kAccepted || j.allowable ? "accepted" : "out_of_range",
              row.with_allow)
        << row.line;

    // Through the guest card's options, as toblix and the bridge take them.
    for (const bool allow : {false, true}) {
      std::string message;
      const std::string expected =
          (allow ? row.with_allow : row.verdict) == "accepted" ? "accepted" : "refused";
      EXPECT_EQ(GuestVerdict(row.room, allow, message), expected) << row.line << (allow ? " allowed" : "");
      if (expected == "accepted") continue;
      EXPECT_EQ(message.rfind("--room '" + Typed(row.room) + "': ", 0), 0U) << message;
      if (row.verdict == "wraps" && !allow) {
        // The room, the limit and the room it lands on, by name.
        EXPECT_NE(message.find("room " + Typed(row.room) + " has code"), std::string::npos) << message;
        EXPECT_NE(message.find("65535"), std::string::npos) << message;
        EXPECT_NE(message.find("room " + row.onto), std::string::npos) << message;
        EXPECT_NE(message.find("--allow-wrapped-room"), std::string::npos) << message;
      }
    }
  }
}

// The room a wrapping code lands on is the room whose code it is.
TEST(Rooms, EveryStoredCodeNamesTheRoomWithThatCode) {
  for (const int code : {0, 1, 99, 100, 3199, 3200, 63999, 64000, 65000, 65535}) {
    const Room room = RoomOfCode(static_cast<std::uint16_t>(code));
    EXPECT_EQ(JudgeRoom(room).code, code) << RoomName(room);
  }
}

struct SpanCase {
  const char* level;
  std::vector<std::string> rooms, ranges;
  const char* list_mode;
  bool allow;
  const char* refusal;  // empty: accepted; else a piece of the message
};

TEST(Rooms, SpanCardsOpenWhatTheirLevelPromises) {
  const std::vector<SpanCase> cases{
      {"1", {"1-1-001"}, {}, "1", false, ""},
      {"1", {"1-1-000"}, {}, "1", false, ""},
      {"1", {"20-1-001"}, {}, "1", false, ""},
      {"1", {"1-5-003"}, {}, "1", false, "it leaves out 1-1-001 of its building: give 1-1-001"},
      {"1", {"21-1-001"}, {}, "1", false, "opens codes 64001 to 67201, past 65535"},
      {"1", {"21-1-001"}, {}, "1", true, ""},
      {"2", {"3-4-001"}, {}, "1", false, ""},
      {"2", {"3-4-010"}, {}, "1", false, "it leaves out 3-4-001 of its floor"},
      {"2", {"21-10-001"}, {}, "1", false, ""},
      {"2", {"21-11-001"}, {}, "1", false, "past 65000"},
      {"12", {"1-2-001", "1-3-001"}, {}, "3", false, ""},
      {"12", {"1-2-050"}, {}, "3", false, "it leaves out 1-2-001 of its floor"},
      {"3", {}, {"1-1-001..1-3-056"}, "3", false, ""},
      {"3", {}, {"1-1-001..1-3-057"}, "3", false, "spans 256 codes"},
      {"3", {}, {"1-1-001..1-9-001"}, "1", false, ""},
      {"3", {}, {"1-1-001..21-16-036"}, "1", false, "past 65535"},
      {"3", {}, {"1-1-001..21-16-036"}, "1", true, ""},
  };
  for (const auto& c : cases) {
    GuestOptions options;
    options.port = "3";
    options.date = "2025-06-14";
    options.level = c.level;
    options.rooms = c.rooms;
    options.ranges = c.ranges;
    options.list_mode = c.list_mode;
    options.allow_wrapped_room = c.allow;
    const std::string what =
        std::string("level ") + c.level + " " + (c.rooms.empty() ? c.ranges.front() : c.rooms.front());
    try {
      PrepareGuest(options);
      EXPECT_STREQ(c.refusal, "") << what << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(c.refusal), "") << what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << what << ": " << e.what();
    }
  }
}

TEST(Rooms, CipherCardsTakeTheSameChecks) {
  struct Case {
    const char* level;
    const char* room;
    bool allow;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"3", "21-32-099", false, false}, {"3", "21-32-099", true, true}, {"3", "20-32-099", false, true},
      {"1", "2-1-001", false, true},    {"1", "2-3-001", false, false}, {"2", "21-16-001", false, false},
  };
  for (const auto& c : cases) {
    ServiceOptions options;
    options.port = "3";
    options.level = c.level;
    options.room = c.room;
    options.allow_wrapped_room = c.allow;
    bool accepted = true;
    try {
      PrepareService(ServiceKind::kCipher, options);
    } catch (const UsageError&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << "level " << c.level << " " << c.room;
  }
}

TEST(Rooms, ACardForNoRoomIsAskedForByName) {
  GuestOptions options;
  options.port = "3";
  options.date = "2025-06-14";
  EXPECT_THROW(PrepareGuest(options), UsageError);
  options.no_room = true;
  EXPECT_EQ(PrepareGuest(options).list_mode, kNoRoom);
  options.list_mode = "0";
  EXPECT_THROW(PrepareGuest(options), UsageError);
  options.list_mode.clear();
  options.rooms = {"1-2-003"};
  EXPECT_THROW(PrepareGuest(options), UsageError);
}

}  // namespace
}  // namespace toblix::cli
