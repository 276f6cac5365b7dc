// The argument forms of the toblix command and the library texts they become.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cards.h"
#include "forms.h"
#include "listing.h"
#include "results.h"

namespace toblix::cli {
namespace {

struct RoomCase {
  const char* text;
  const char* record;  // empty: refused
};

TEST(CliForms, RoomsBecomeElevenCharacterRecords) {
  const std::vector<RoomCase> cases{
      {"1-2-003", "00010200300"},
      {"1-2-003/05", "00010200305"},
      {"20-32-099/99", "00203209999"},
      {"1-2-3", "00010200300"},
      {"1-2", ""},
      {"1-2-003/", ""},
      {"0-2-003", ""},
      {"1-33-003", ""},
      {"1-2-100", ""},
      {"a-b-c", ""},
      {"", ""},
      {"1-2-003/123", ""},
  };
  for (const auto& c : cases) {
    const auto room = ParseRoom(c.text);
    if (std::string(c.record).empty()) {
      EXPECT_FALSE(room) << c.text;
      EXPECT_FALSE(room.error().empty()) << c.text;
    } else {
      ASSERT_TRUE(room) << c.text << ": " << room.error();
      EXPECT_EQ(RoomRecordText(*room), c.record) << c.text;
    }
  }
  // The room code a lock uses: building 1, floor 2, room 3 is 103.
  EXPECT_EQ(RoomCode(*ParseRoom("1-2-003")), 103);
  EXPECT_EQ(RoomName(*ParseRoom("1-2-3/5")), "1-2-003/05");
}

struct TextCase {
  const char* text;
  const char* library;  // empty: refused
};

void ExpectTexts(const std::vector<TextCase>& cases,
                 const std::function<std::string(const char*, bool&)>& parse) {
  for (const auto& c : cases) {
    bool ok = false;
    const std::string out = parse(c.text, ok);
    if (std::string(c.library).empty()) {
      EXPECT_FALSE(ok) << c.text;
    } else {
      EXPECT_TRUE(ok) << c.text << ": " << out;
      EXPECT_EQ(out, c.library) << c.text;
    }
  }
}

TEST(CliForms, DatesAlwaysReachTheLibraryAsTwoDigitYears) {
  ExpectTexts({{"25-06-14", "25-06-14"},
               {"2025-06-14", "25-06-14"},
               {"2000-1-2", "00-01-02"},
               {"2099-12-31", "99-12-31"},
               {"2024-02-29", "24-02-29"},
               {"2025-02-29", ""},
               {"1999-12-31", ""},
               {"2100-01-01", ""},
               {"25-13-01", ""},
               {"25-04-31", ""},
               {"25/06/14", ""},
               {"250614", ""}},
              [](const char* text, bool& ok) {
                const auto date = ParseDate(text);
                ok = static_cast<bool>(date);
                return ok ? LibraryDate(*date) : date.error();
              });
}

TEST(CliForms, TimesTakeOptionalSeconds) {
  ExpectTexts({{"12:00", "12:00:00"},
               {"9:05", "09:05:00"},
               {"14:30:58", "14:30:58"},
               {"24:00", ""},
               {"12:60", ""},
               {"12:00:60", ""},
               {"12", ""},
               {"12:0", ""}},
              [](const char* text, bool& ok) {
                const auto time = ParseTime(text);
                ok = static_cast<bool>(time);
                return ok ? LibraryTime(*time) : time.error();
              });
}

TEST(CliForms, KeysAreTwelveHexDigits) {
  ExpectTexts({{"a1b2c3d4e5f6", "A1B2C3D4E5F6"},
               {"FFFFFFFFFFFF", "FFFFFFFFFFFF"},
               {"FFFFFFFFFFF", ""},
               {"FFFFFFFFFFFFF", ""},
               {"FFFFFFFFFFFG", ""}},
              [](const char* text, bool& ok) {
                const auto key = ParseKey(text);
                ok = static_cast<bool>(key);
                return ok ? *key : key.error();
              });
}

TEST(CliForms, LevelsAndNumbers) {
  for (const char* level : {"0", "1", "2", "3", "10", "11", "12", "13"})
    EXPECT_TRUE(ParseLevel(level)) << level;
  for (const char* level : {"4", "9", "14", "-1", "", "x"}) EXPECT_FALSE(ParseLevel(level)) << level;
  EXPECT_EQ(*ParsePort("3"), 3);
  EXPECT_EQ(*ParseBlock("0x3F"), 63);
  for (const char* port : {"0", "-1", "256", "3x", ""}) EXPECT_FALSE(ParsePort(port)) << port;
  EXPECT_FALSE(ParseSector("40"));
}

// A malformed option stops the card before any library call, naming the option.
TEST(CliCards, MalformedOptionsNameTheOption) {
  struct Case {
    const char* option;
    std::function<void(GuestOptions&)> change;
  };
  const std::vector<Case> cases{
      {"--port", [](GuestOptions& o) { o.port = "0"; }},
      {"--key", [](GuestOptions& o) { o.key = "FFFF"; }},
      {"--date", [](GuestOptions& o) { o.date = "1999-01-01"; }},
      {"--time", [](GuestOptions& o) { o.time = "25:00"; }},
      {"--level", [](GuestOptions& o) { o.level = "4"; }},
      {"--room", [](GuestOptions& o) { o.rooms = {"1-2"}; }},
      {"--code16", [](GuestOptions& o) { o.code16 = "12345"; }},
      {"--date-mode", [](GuestOptions& o) { o.date_mode = "3"; }},
  };
  for (const auto& c : cases) {
    GuestOptions options;
    options.port = "3";
    options.date = "2025-06-14";
    options.rooms = {"1-2-003"};
    c.change(options);
    try {
      PrepareGuest(options);
      ADD_FAILURE() << c.option << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.option, 0), 0U) << e.what();
    }
  }
}

TEST(CliCards, GuestListModeFollowsTheRoomsGiven) {
  GuestOptions options;
  options.port = "3";
  options.date = "2025-06-14";
  options.rooms = {"1-2-003/05"};
  KeyCardCall call = PrepareGuest(options);
  EXPECT_EQ(call.list_mode, kOneRoom);
  EXPECT_EQ(call.rooms, "00010200305");
  EXPECT_EQ(call.card.date, "25-06-14");
  EXPECT_EQ(call.card.time, "12:00:00");

  options.rooms = {"1-2-003", "1-2-004"};
  call = PrepareGuest(options);
  EXPECT_EQ(call.list_mode, kRoomList);
  EXPECT_EQ(call.record_count, 2);
  EXPECT_EQ(call.rooms, "0001020030000010200400");

  options.rooms.clear();
  options.ranges = {"1-2-001..1-2-020"};
  options.level = "3";
  call = PrepareGuest(options);
  EXPECT_EQ(call.list_mode, kRoomSpan);
  EXPECT_EQ(call.rooms, "0001020010000010202000");
}

TEST(CliListing, EventListingOfTheReader) {
  const auto listing = ParseEventListing("01010200300001", "###01010200300001001234567810U09-12-3114:30:580");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->room, "1-2-003");
  EXPECT_EQ(listing->count, 1);
  ASSERT_EQ(listing->events.size(), 1U);
  EXPECT_EQ(listing->events[0], (EventLine{12345678, "09-12-31 14:30:58"}));

  const auto none = ParseEventListing("01010100000000", "");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count, 0);
  EXPECT_FALSE(ParseEventListing("01010200300001", "###01010200300001001234567810X09-12-3114:30:580"));
}

TEST(CliResults, CodesInWords) {
  EXPECT_EQ(DescribeResult(212), "212: writing a block of the card failed");
  EXPECT_EQ(DescribeResult(4, ResultSource::kEncoderStatus).rfind("4: encoder status 4", 0), 0U);
  EXPECT_NE(DescribeResult(2, ResultSource::kEncoderStatus).find("or encoder status 2"), std::string::npos);
  EXPECT_EQ(DescribeResult(-1), "-1: no encoder answered on any port tried");
}

}  // namespace
}  // namespace toblix::cli
