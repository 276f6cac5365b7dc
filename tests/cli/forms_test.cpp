// The argument forms of the toblix command and the library texts they become.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cards.h"
#include "forms.h"
#include "listing.h"
#include "port_check.h"
#include "report.h"
#include "results.h"

namespace toblix::cli {
namespace {

// Runs the command's parsers and formatters on small tables of input and expected output. A parser
// returns a result that tests false on refusal and then gives its reason through error(); on
// success a second call turns the value into the text the library takes. PrepareGuest applies
// these parsers to a whole set of options, and the later tests cover the way back: listings,
// result codes, JSON and card dumps. The tests share no objects, but the port test sets
// environment variables and leaves them set.
struct RoomCase {
  const char* text;
  const char* record;  // empty: refused
};

// The record is four digits of building, two of floor, three of room and two for the part after
// the slash: 20-32-099/99 gives 0020 32 099 99. Without a slash the last two are 00. A slash with
// nothing after it is refused, not read as 00.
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
      // A refusal must also say why, since that text is what the user sees.
      EXPECT_FALSE(room.error().empty()) << c.text;
    } else {
      // Stops the test on refusal, because the next line dereferences the room.
      ASSERT_TRUE(room) << c.text << ": " << room.error();
      EXPECT_EQ(RoomRecordText(*room), c.record) << c.text;
    }
  }
  // The room code a lock uses: building 1, floor 2, room 3 is 103.
  EXPECT_EQ(RoomCode(*ParseRoom("1-2-003")), 103);
  // Short input is padded in the name too, so one room has one spelling however it was typed.
  EXPECT_EQ(RoomName(*ParseRoom("1-2-3/5")), "1-2-003/05");
}

// One input with the exact text expected after parsing and formatting.
struct TextCase {
  const char* text;
  const char* library;  // empty: refused
};

// Runs one table through a parser of any result type. The callback hides that type: it sets ok and
// returns either the library text or the error message, so a row that fails unexpectedly prints
// the parser's own reason.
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

// Years run from 2000 to 2099 because two digits can't tell 2100 from 2000. The two 29 February
// rows differ only in the year, so the day is checked against the leap year and not just against
// 29.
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
                // The value may be read only when the parse succeeded; otherwise the message takes
                // its place.
                return ok ? LibraryDate(*date) : date.error();
              });
}

// The hour may have one digit but the minutes need two: 9:05 passes and 12:0 does not. Missing
// seconds become 00.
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

// Lower case is accepted and raised to upper case. Eleven and thirteen digits are refused, so a
// key is neither padded nor cut.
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
  // 4, 9 and 14 lie just outside the two accepted runs, 0 to 3 and 10 to 13.
  for (const char* level : {"4", "9", "14", "-1", "", "x"}) EXPECT_FALSE(ParseLevel(level)) << level;
  EXPECT_EQ(*ParsePort("3"), 3);
  // Blocks may be given in hexadecimal: 0x3F is 3 * 16 + 15 = 63.
  EXPECT_EQ(*ParseBlock("0x3F"), 63);
  // "3x" shows that the whole text must be a number, not just its start.
  for (const char* port : {"0", "-1", "256", "3x", ""}) EXPECT_FALSE(ParsePort(port)) << port;
  // Sectors count from 0, so the 40 sectors of a 4K card end at 39.
  EXPECT_FALSE(ParseSector("40"));
}

// A malformed option stops the card before any library call, naming the option.
TEST(CliCards, MalformedOptionsNameTheOption) {
  // One option name and the change that spoils that option alone.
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
    // Fresh, valid options for each case, so the change is the one possible cause of the refusal.
    GuestOptions options;
    options.port = "3";
    options.date = "2025-06-14";
    options.rooms = {"1-2-003"};
    c.change(options);
    try {
      PrepareGuest(options);
      // Reached only if PrepareGuest did not throw. It records a failure without throwing, so the
      // loop goes on.
      ADD_FAILURE() << c.option << " was accepted";
    } catch (const UsageError& e) {
      // rfind with position 0 can match only at the start, which makes this a prefix test. Other
      // tests below use the same idiom.
      EXPECT_EQ(std::string(e.what()).rfind(c.option, 0), 0U) << e.what();
    }
  }
}

// One room, several rooms and a range each select their own mode. Records are joined without a
// separator, so two rooms make 22 characters.
TEST(CliCards, GuestListModeFollowsTheRoomsGiven) {
  GuestOptions options;
  options.port = "3";
  options.date = "2025-06-14";
  options.rooms = {"1-2-003/05"};
  KeyCardCall call = PrepareGuest(options);
  EXPECT_EQ(call.list_mode, kOneRoom);
  EXPECT_EQ(call.rooms, "00010200305");
  EXPECT_EQ(call.card.date, "25-06-14");
  // No time was given, so this is the default.
  EXPECT_EQ(call.card.time, "12:00:00");

  options.rooms = {"1-2-003", "1-2-004"};
  call = PrepareGuest(options);
  EXPECT_EQ(call.list_mode, kRoomList);
  EXPECT_EQ(call.record_count, 2);
  EXPECT_EQ(call.rooms, "0001020030000010200400");

  // The rooms from the step before must go, so that the range alone decides the mode.
  options.rooms.clear();
  options.ranges = {"1-2-001..1-2-020"};
  options.level = "3";
  call = PrepareGuest(options);
  EXPECT_EQ(call.list_mode, kRoomSpan);
  // A range sends its first and last record, not the twenty rooms between them.
  EXPECT_EQ(call.rooms, "0001020010000010202000");
}

// The first text carries the room and the number of events, and the second repeats it after ###
// before the event itself. Date and time arrive run together and are parted by a space in the
// result.
TEST(CliListing, EventListingOfTheReader) {
  const auto listing = ParseEventListing("01010200300001", "###01010200300001001234567810U09-12-3114:30:580");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->room, "1-2-003");
  EXPECT_EQ(listing->count, 1);
  ASSERT_EQ(listing->events.size(), 1U);
  EXPECT_EQ(listing->events[0], (EventLine{12345678, "09-12-31 14:30:58"}));

  const auto none = ParseEventListing("01010100000000", "");
  // No events is a valid listing with a count of 0, not a parse error.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count, 0);
  // The same event with X where U stood: one unexpected letter refuses the listing.
  EXPECT_FALSE(ParseEventListing("01010200300001", "###01010200300001001234567810X09-12-3114:30:580"));
}

TEST(CliResults, CodesInWords) {
  EXPECT_EQ(DescribeResult(212), "212: writing a block of the card failed");
  EXPECT_EQ(DescribeResult(4, ResultSource::kEncoderStatus).rfind("4: encoder status 4", 0), 0U);
  // With this source, code 2 has more than one possible meaning, and the text must mention the
  // encoder status as well.
  EXPECT_NE(DescribeResult(2, ResultSource::kEncoderStatus).find("or encoder status 2"), std::string::npos);
  EXPECT_EQ(DescribeResult(-1), "-1: no encoder answered on any port tried");
}

TEST(CliResults, EncoderStatusesWithTheSimulatorsMeaning) {
  EXPECT_NE(DescribeResult(1, ResultSource::kEncoderStatus).find("no card on the encoder"),
            std::string::npos);
  EXPECT_NE(DescribeResult(4, ResultSource::kEncoderStatus).find("the key does not open"), std::string::npos);
  EXPECT_EQ(DescribeResult(1).find("no card"), std::string::npos) << "only where an encoder status can stand";
  // Status 7 gets no simulator meaning, unlike 1 and 4 above.
  EXPECT_EQ(DescribeResult(7, ResultSource::kEncoderStatus).find("simulator"), std::string::npos);
  // What a card call's failure most often means, once the encoder answered.
  EXPECT_NE(CardFailureHint(212).find("no card on the encoder"), std::string::npos);
  EXPECT_NE(CardFailureHint(104).find("card key does not open the card"), std::string::npos);
  EXPECT_NE(CardFailureHint(223).find("no card on the encoder"), std::string::npos);
  EXPECT_EQ(CardFailureHint(253), "");
}

struct QuoteCase {
  std::string text;
  std::string json;
};

TEST(CliJson, EveryTextGivesAValidJsonString) {
  const std::vector<QuoteCase> cases{
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab", "\"line\\nnext\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x7f", "\"\\u007f\""},
      {"Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x94\x91", "\"Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x94\x91\""},
      {"\xff\xfe", "\"\\u00ff\\u00fe\""},
      {"cut \xe2\x82", "\"cut \\u00e2\\u0082\""},
      {"overlong \xc0\xaf", "\"overlong \\u00c0\\u00af\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\u00ed\\u00a0\\u0080\""},
      {"beyond \xf4\x90\x80\x80", "\"beyond \\u00f4\\u0090\\u0080\\u0080\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.text), c.json) << c.json;
}

// Notes and result are added out of order on purpose. The report holds them until Json(), which
// puts the result first and gathers both notes in one array ahead of the data.
TEST(CliJson, OneShapeResultMeaningNotesThenData) {
  Report report("block read");
  report.Note("first");
  report.Field("port", "port", std::int64_t{3});
  // Block 7 is in sector 7 / 4 = 1 and is its trailer. Block 8 was not read, so its data must be
  // null and not zeros.
  report.Blocks("blocks", {{7, BlockBytes{0xAB}, true}, {8, {}, false}});
  report.Note("second");
  report.Result(4, ResultSource::kEncoderStatus);
  const std::string json = report.Json();
  EXPECT_EQ(json.rfind("{\"command\":\"block read\",\"result\":4,\"meaning\":\"encoder status 4", 0), 0U)
      << json;
  EXPECT_NE(
      json.find("\"notes\":[\"first\",\"second\"],\"port\":3,\"blocks\":["
                "{\"block\":7,\"sector\":1,\"data\":\"AB000000000000000000000000000000\",\"trailer\":true},"
                "{\"block\":8,\"sector\":2,\"data\":null,\"trailer\":false}]}"),
      std::string::npos)
      << json;
  // A report without a Result call counts as success, and the notes array is present even when
  // empty.
  EXPECT_EQ(Report("util and").Json(),
            "{\"command\":\"util and\",\"result\":0,\"meaning\":\"success\",\"notes\":[]}\n");
  EXPECT_EQ(
      UsageErrorJson("read", "--port '0': must be 1 to 255")
          .rfind(
              "{\"command\":\"read\",\"result\":2,\"meaning\":\"--port '0': must be 1 to 255\",\"notes\":[",
              0),
      0U);
}

TEST(CliDumps, BothFormatsReadBackAndTheSizeFromTheSak) {
  std::vector<BlockBytes> blocks(64);
  // Four serial bytes, their XOR (11 ^ 22 ^ 33 ^ 44 = 44) and the SAK 08.
  blocks[0] = {0x11, 0x22, 0x33, 0x44, 0x44, 0x08};
  // Marks the very last byte, so a dump cut or shifted at its end would not compare equal.
  blocks[63][15] = 0x5A;
  const auto raw = RawImage(blocks);
  EXPECT_EQ(ParseDump(DumpFormat::kRaw, std::string(raw.begin(), raw.end())), blocks);
  EXPECT_EQ(ParseDump(DumpFormat::kEml, EmlText(blocks)), blocks);
  std::string crlf = EmlText(blocks);
  // The insert moves the newline to at + 1, so the search resumes at at + 2. A smaller step would
  // find the same newline again without end.
  for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
  EXPECT_EQ(ParseDump(DumpFormat::kEml, crlf), blocks);
  // One byte short of 64 * 16 = 1024.
  EXPECT_FALSE(ParseDump(DumpFormat::kRaw, std::string(1023, '\0')));
  EXPECT_FALSE(ParseDump(DumpFormat::kEml, EmlText(std::vector<BlockBytes>(63))));
  // The bad line has the right 32 characters and brings the count to 64 lines, so the g is the
  // only thing wrong.
  EXPECT_FALSE(
      ParseDump(DumpFormat::kEml, std::string(31, '0') + "g\n" + EmlText(std::vector<BlockBytes>(63))));
  EXPECT_EQ(BlocksForSak(0x08), 64);
  EXPECT_EQ(BlocksForSak(0x18), 256);
  EXPECT_EQ(BlocksForSak(0x88), 0);
}

struct PortCase {
  const char* text;
  int port;  // 0: refused
};

// A path that a TOBLIX_COM variable already names gets that variable's number, here 7, and not a
// new one.
TEST(CliPorts, ANumberComNOrADevicePath) {
  ::setenv("TOBLIX_COM7", "/dev/already-mapped", 1);
  const std::vector<PortCase> cases{
      {"3", 3}, {"COM3", 3}, {"com12", 12}, {"COM255", 255}, {"/dev/already-mapped", 7},
      {"0", 0}, {"COM0", 0}, {"COM", 0},    {"COMX", 0},     {"ttyUSB0", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    const auto port = ResolvePort(c.text);
    if (c.port == 0) {
      EXPECT_FALSE(port) << c.text;
      EXPECT_FALSE(port.error().empty()) << c.text;
    } else {
      ASSERT_TRUE(port) << c.text << ": " << port.error();
      EXPECT_EQ(*port, c.port) << c.text;
    }
  }
  // A new path gets a number nothing maps, for this process only.
  const auto fresh = ResolvePort("/dev/ttyTOBLIXTEST");
  ASSERT_TRUE(fresh);
  // The mapping is written to the environment under the new number, where later lookups find it.
  EXPECT_STREQ(std::getenv(("TOBLIX_COM" + std::to_string(*fresh)).c_str()), "/dev/ttyTOBLIXTEST");
  // The mapping remembers that it came from the command line, although it too sits in a variable;
  // compare port 7 below.
  EXPECT_EQ(MapPort(*fresh).Why(), "--port");
  EXPECT_EQ(*ResolvePort("/dev/ttyTOBLIXTEST"), *fresh) << "the same path, the same number";
  EXPECT_EQ(MapPort(7).Why(), "TOBLIX_COM7");
  ::setenv("TOBLIX_COM8", "", 1);
  // A variable that is set but empty is reported as its own case and maps nothing.
  EXPECT_EQ(MapPort(8).source, MappingSource::kEmptyVariable);
  EXPECT_FALSE(MapPort(8).Mapped());
}

}  // namespace
}  // namespace toblix::cli
