// Every card family issued through toblix's commands and read back with the
// card decoder, field by field: the simulator on a pseudo-terminal, reached
// through the exported functions as toblix reaches it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#define TOBLIX_FIXTURE_WITHOUT_LINK
#include "card_reader.h"
#include "commands.h"
#include "link/sim_fixture.h"

namespace toblix::cli {
namespace {

using toblix::testing::MapPort;
using toblix::testing::SimulatedEncoder;
using toblix::testing::UnmapAllPorts;

// The digits are hexadecimal, two to a byte and in capitals. The search for the key in the reports
// further down relies on this spelling.
constexpr const char* kSystemKey = "A1B2C3D4E5F6";

// Puts a simulated encoder with a new 1K card behind port 3 for each test. The commands reach it
// by port number, so the options in these tests name port 3.
class CardReadBack : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mappings are shared by the whole process; one left from an earlier test would lead to an
    // encoder that no longer exists.
    UnmapAllPorts();
    encoder_ = std::make_unique<SimulatedEncoder>();
    encoder_->server.InsertCard(sim::CardModel(sim::CardModel::Size::k1K, {0xA1, 0xB2, 0xC3, 0xD4}));
    MapPort(3, encoder_->Path());
  }
  void TearDown() override { encoder_.reset(); }

  // Issues the card, then reads it back from its first block.
  CardReading IssueAndRead(CardKind kind, const IssueOptions& options, int block = 4,
                           const std::string& key = "FFFFFFFFFFFF") {
    // Issues through the command and reads through the decoder, so a mistake in the card's layout
    // is not hidden by one routine checking itself. ReadCard takes no port, which is why
    // EncoderAnswers(3) has to come before it. The checks here do not stop the test; callers look
    // at the reading's code and card before they use it.
    const Outcome issued = RunIssue(kind, options);
    EXPECT_EQ(issued.status, 0) << issued.report.Text();
    Report check("read");
    EXPECT_TRUE(EncoderAnswers(3, check));
    return ReadCard(block, key, false);
  }

  std::unique_ptr<SimulatedEncoder> encoder_;
};

IssueOptions Base() {
  // Sets port, date and time in the parts for guest, service and data register cards, so a case
  // states only what it changes. The installation part gets the port alone, and its test sets the
  // clock itself. The casts give the list one common pointer type.
  IssueOptions o;
  for (CardOptions* c : {static_cast<CardOptions*>(&o.guest), static_cast<CardOptions*>(&o.service),
                         static_cast<CardOptions*>(&o.datareg)}) {
    c->port = "3";
    c->date = "2025-06-14";
    c->time = "12:00:00";
  }
  o.install.port = "3";
  return o;
}

CardDateTime At(int y, int mo, int d, std::optional<int> h = {}, std::optional<int> mi = {},
                std::optional<int> s = {}) {
  // Parts left out stay empty rather than zero, so a comparison tells a card that carries no time
  // from one set to midnight.
  return CardDateTime{y, mo, d, h, mi, s};
}

// One row of the table: set changes the options that Base returns, and expect checks the decoded
// card. The name appears in the trace when a check fails.
struct FamilyCase {
  const char* name;
  CardKind kind;
  std::function<void(IssueOptions&)> set;
  std::function<void(const DecodedCard&)> expect;
};

TEST_F(CardReadBack, EveryFamilyReadsBackFieldByField) {
  const std::vector<FamilyCase> cases{
      {"guest, one room with every header field", CardKind::kGuest,
       [](IssueOptions& o) {
         auto& g = o.guest;
         g.rooms = {"1-2-003/05"};
         g.level = "3";
         // Above 2147483647, the largest signed 32-bit value, so a number handled as signed
         // anywhere on the way would come back wrong. The blacklist case does the same with its
         // value.
         g.card_number = "4000000001";
         // The codes are hexadecimal without a prefix: 12AB is read back as 0x12AB and ABC as
         // 0xABC.
         g.code16 = "12AB";
         g.code24 = "ABC";
         g.type_byte = "7";
         g.option0 = true;
         g.mode_bits = "2";
         g.time = "14:30:58";
       },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kGuest);
         EXPECT_EQ(c.list_mode, 0);
         ASSERT_EQ(c.rooms.size(), 1U);
         EXPECT_EQ(RoomName(c.rooms[0].room()), "1-2-003/05");
         EXPECT_EQ(c.level, 3);
         EXPECT_EQ(c.card_number, 4000000001U);
         EXPECT_EQ(c.code16, 0x12AB);
         EXPECT_EQ(c.code24, 0xABCU);
         EXPECT_EQ(c.type_byte, 7);
         EXPECT_TRUE(c.option0);
         EXPECT_FALSE(c.option1);
         EXPECT_EQ(c.mode_bits, 2);
         EXPECT_EQ(c.date, At(2025, 6, 14, 14, 30, 58));
         EXPECT_FALSE(c.second_date);
       }},
      {"guest, room list in date mode 1", CardKind::kGuest,
       [](IssueOptions& o) {
         // Three rooms that do not adjoin, in different buildings, give list mode 2, where the
         // single room above gave 0.
         o.guest.rooms = {"1-2-003", "3-4-005/01", "21-10-099"};
         o.guest.date_mode = "1";
         o.guest.date_bytes = "1,2,250";
         o.guest.level = "10";
         o.guest.option1 = true;
       },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kGuest);
         EXPECT_EQ(c.list_mode, 2);
         ASSERT_EQ(c.rooms.size(), 3U);
         EXPECT_EQ(RoomName(c.rooms[1].room()), "3-4-005/01");
         EXPECT_EQ(RoomName(c.rooms[2].room()), "21-10-099");
         EXPECT_EQ(c.level, 10);
         EXPECT_TRUE(c.option1);
         // In date mode 1 the card carries the day without a time, so the noon set by Base does
         // not come back. The three date bytes come back beside it; 250 shows that they are read
         // as unsigned.
         EXPECT_EQ(c.date, At(2025, 6, 14));
         EXPECT_EQ(c.date_bytes, (std::array<int, 3>{1, 2, 250}));
       }},
      {"guest, ten rooms: all ten on the card", CardKind::kGuest,
       [](IssueOptions& o) {
         // Adding 10 keeps the room at two digits, so the names run evenly from 2-3-011 to
         // 2-3-020. All ten are issued with the extra number 07, to show which of them loses it.
         for (int r = 1; r <= 10; ++r) o.guest.rooms.push_back("2-3-0" + std::to_string(10 + r) + "/07");
       },
       [](const DecodedCard& c) {
         ASSERT_EQ(c.rooms.size(), 10U);
         EXPECT_EQ(RoomName(c.rooms[0].room()), "2-3-011/07");
         EXPECT_EQ(RoomName(c.rooms[9].room()),
                   "2-3-020");  // the tenth's extra number gives way to the link byte
         EXPECT_FALSE(c.continues_at_block);
       }},
      {"guest, a stay in date mode 2 over two ranges", CardKind::kGuest,
       [](IssueOptions& o) {
         o.guest.ranges = {"1-2-001..1-2-020", "2-1-001..2-1-010"};
         o.guest.date_mode = "2";
         o.guest.second_date = "2025-06-20";
         o.guest.second_time = "10:30";
         o.guest.level = "13";
       },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.list_mode, 3);
         ASSERT_EQ(c.ranges.size(), 2U);
         EXPECT_EQ(RangeName(c.ranges[0]), "1-2-001..1-2-020");
         EXPECT_EQ(RangeName(c.ranges[1]), "2-1-001..2-1-010");
         // Date mode 2 holds hours and minutes but no seconds, so the time ends at the minute. The
         // second date's 10:30 comes back as 10:24, because 30 / 8 is 3 whole steps and 3 * 8 is
         // 24.
         EXPECT_EQ(c.date, At(2025, 6, 14, 12, 0));
         EXPECT_EQ(c.second_date, At(2025, 6, 20, 10, 24));  // the minute in steps of 8
         EXPECT_EQ(c.level, 13);
       }},
      {"guest, every room", CardKind::kGuest, [](IssueOptions& o) { o.guest.list_mode = "1"; },
       [](const DecodedCard& c) {
         // List mode 1 without a room or a level means the whole house. The next case uses the
         // same mode with level 1 and a room, and gets that room's building.
         EXPECT_EQ(c.list_mode, 1);
         EXPECT_TRUE(c.every_room);
       }},
      {"guest, a building", CardKind::kGuest,
       [](IssueOptions& o) {
         o.guest.list_mode = "1";
         o.guest.level = "1";
         o.guest.rooms = {"2-1-001"};
       },
       [](const DecodedCard& c) {
         ASSERT_EQ(c.ranges.size(), 1U);
         // A building takes 3200 numbers, so building 2 begins at 3200 + 1 = 3201. The range ends
         // at 6401, the first number of the building after it, just as the floor range of the
         // cipher card ends at the next floor's first room.
         EXPECT_EQ(c.ranges[0].first, 3201);
         EXPECT_EQ(c.ranges[0].last, 6401);
         EXPECT_FALSE(c.every_room);
       }},
      {"guest, no room", CardKind::kGuest, [](IssueOptions& o) { o.guest.no_room = true; },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kGuest);
         // A card without a room is marked by list mode 4, not by an empty list in another mode.
         EXPECT_EQ(c.list_mode, 4);
         EXPECT_TRUE(c.rooms.empty());
         EXPECT_TRUE(c.ranges.empty());
       }},
      {"clear", CardKind::kClear,
       [](IssueOptions& o) {
         o.service.type_byte = "9";
         o.service.level = "2";
         o.service.date = "2025-01-31";
         o.service.time = "23:59:58";
         o.service.card_number = "77";
       },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kClear);
         EXPECT_EQ(c.type_byte, 9);
         EXPECT_EQ(c.level, 2);
         EXPECT_EQ(c.card_number, 77U);
         EXPECT_EQ(c.date, At(2025, 1, 31, 23, 59, 58));
       }},
      {"checkout", CardKind::kCheckout, [](IssueOptions& o) { o.service.code16 = "BEEF"; },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kCheckout);
         EXPECT_EQ(c.code16, 0xBEEF);
       }},
      {"stop with a value", CardKind::kStop, [](IssueOptions& o) { o.service.value = "4660"; },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kStop);
         EXPECT_EQ(c.value, 4660U);
         // The case sets no flag. It follows from the value: true for 4660 here, false for 0 in
         // the next case.
         EXPECT_EQ(c.flag, true);
       }},
      {"stop without", CardKind::kStop, [](IssueOptions& o) { o.service.value = "0"; },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.value, 0U);
         EXPECT_EQ(c.flag, false);
       }},
      {"blacklist", CardKind::kBlacklist,
       [](IssueOptions& o) {
         o.service.value = "4000000258";
         o.service.flag = true;
       },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kBlacklist);
         EXPECT_EQ(c.value, 4000000258U);
         EXPECT_EQ(c.flag, true);
       }},
      {"cipher, one room", CardKind::kCipher,
       [](IssueOptions& o) {
         // The level decides how far a cipher card reaches. With 3 it is the room named, with 2
         // the floor that room lies on, and with 12 the house, for which no room is given.
         o.service.level = "3";
         o.service.room = "1-2-003/05";
       },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kCipher);
         EXPECT_EQ(c.level, 3);
         ASSERT_EQ(c.rooms.size(), 1U);
         EXPECT_EQ(RoomName(c.rooms[0].room()), "1-2-003/05");
       }},
      {"cipher, a floor", CardKind::kCipher,
       [](IssueOptions& o) {
         o.service.level = "2";
         o.service.room = "3-4-001";
       },
       [](const DecodedCard& c) {
         ASSERT_EQ(c.ranges.size(), 1U);
         EXPECT_EQ(RangeName(c.ranges[0]), "3-4-001..3-5-001");
       }},
      {"cipher, the house", CardKind::kCipher, [](IssueOptions& o) { o.service.level = "12"; },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kCipher);
         EXPECT_EQ(c.list_mode, 4);
         EXPECT_EQ(c.level, 12);
       }},
      {"delete", CardKind::kDelete,
       [](IssueOptions& o) {
         o.service.card_number = "1001";
         o.service.time = "08:15:31";
       },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kDelete);
         EXPECT_EQ(c.card_number, 1001U);
         EXPECT_EQ(c.date, At(2025, 6, 14, 8, 15, 31));
       }},
      {"clock", CardKind::kClock,
       [](IssueOptions& o) {
         o.service.date = "2031-12-24";
         o.service.time = "09:30:59";
         o.service.level = "11";
       },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kClock);
         EXPECT_EQ(c.date, At(2031, 12, 24, 9, 30, 59));
         EXPECT_EQ(c.level, 11);
       }},
      {"data register", CardKind::kDataRegister,
       [](IssueOptions& o) {
         o.datareg.word22 = "0x1234";
         // The card holds half of this number and the odd one is lost: 601 comes back as 300. That
         // is why the check below does not expect 601.
         o.datareg.half24 = "601";
         o.datareg.card_number = "3003";
       },
       [](const DecodedCard& c) {
         EXPECT_EQ(c.family, CardFamily::kDataRegister);
         EXPECT_EQ(c.register_block, 6);
         EXPECT_EQ(c.word22, 0x1234);
         EXPECT_EQ(c.half24, 300);
         EXPECT_EQ(c.card_number, 3003U);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts on a new card, so a block left by a longer card before it cannot be read as
    // part of this one.
    encoder_->server.InsertCard(sim::CardModel(sim::CardModel::Size::k1K, {0xA1, 0xB2, 0xC3, 0xD4}));
    IssueOptions options = Base();
    c.set(options);
    const CardReading reading = IssueAndRead(c.kind, options);
    // These two stop the test before the empty card would be dereferenced below.
    ASSERT_EQ(reading.code, 0);
    ASSERT_TRUE(reading.card);
    EXPECT_EQ(reading.card->first_block, 4);
    c.expect(*reading.card);
  }
}

TEST_F(CardReadBack, ACardFromAnotherFirstBlockStepsOverTheTrailer) {
  IssueOptions options = Base();
  options.guest.rooms = {"1-2-003", "1-2-004"};
  options.guest.block = "6";  // blocks 6, 8 and 9
  // On a 1K card each sector has four blocks and the last is its trailer with the keys, so 7 ends
  // sector 1. Writing a card block there would destroy the keys. The reader has to be told to
  // start at 6 as well, since its default is 4.
  const CardReading reading = IssueAndRead(CardKind::kGuest, options, 6);
  ASSERT_TRUE(reading.card);
  EXPECT_EQ(reading.card->rooms.size(), 2U);
}

TEST_F(CardReadBack, TheInstallationCardShowsItsKeyAsPresentNeverItsBytes) {
  IssueOptions options = Base();
  options.install.key = kSystemKey;
  // The values are hexadecimal, as the third one shows: ABCDEF comes back as 0xABCDEF.
  options.install.values = {"1", "2", "ABCDEF"};
  options.install.options = "0x55";
  options.install.byte38 = "7";
  options.install.date = "2025-06-13";
  options.install.time = "12:30:45";
  // Sector 1 opens with the transport key and holds nothing; then with a
  // key it does not open with: the installation card both ways.
  for (const std::string key : {"FFFFFFFFFFFF", kSystemKey}) {
    SCOPED_TRACE(key);
    const CardReading reading = IssueAndRead(CardKind::kInstall, options, 4, key);
    ASSERT_TRUE(reading.card);
    ASSERT_EQ(reading.card->family, CardFamily::kInstallation);
    // The family was asserted just above, and the installation fields are dereferenced on the
    // strength of it.
    const InstallationFields& f = *reading.card->installation;
    EXPECT_TRUE(f.key_present);
    EXPECT_EQ(f.options, 0x55);
    EXPECT_EQ(f.values[0], 1U);
    EXPECT_EQ(f.values[2], 0xABCDEFU);
    EXPECT_EQ(f.byte38, 7);
    EXPECT_EQ(f.clock, At(2025, 6, 13, 12, 30, 45));
    // No option names a weekday, so it must have been worked out from the date 2025-06-13.
    EXPECT_EQ(f.weekday, 5);  // a Friday

    // Neither the technician's nor the desk's report holds the key in any form.
    // The scrambled key the card carries: the first six bytes of block 62.
    const auto block62 = encoder_->server.WithCard([](sim::CardModel* c) { return c->Peek(62); });
    std::string stored;
    // Spells the stored bytes the way kSystemKey is spelled, in capitals without separators, so
    // one plain text search serves for both forms.
    for (int i = 0; i < 6; ++i) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      stored += kHex[block62[static_cast<std::size_t>(i)] >> 4];
      stored += kHex[block62[static_cast<std::size_t>(i)] & 15];
    }
    // The technician's report shows the options, and the word present in place of the key. The
    // desk's report leaves out the options and the values too, but still says what kind of card it
    // is.
    for (const bool desk : {false, true}) {
      Report report("read");
      DescribeCard(*reading.card, report, desk);
      const std::string json = report.Json();
      EXPECT_EQ(json.find(kSystemKey), std::string::npos) << json;
      EXPECT_EQ(json.find(stored), std::string::npos) << json;
      EXPECT_NE(json.find("\"kind\":\"installation\""), std::string::npos) << json;
      if (desk) {
        EXPECT_EQ(json.find("\"options\""), std::string::npos) << json;
        EXPECT_EQ(json.find("\"values\""), std::string::npos) << json;
      } else {
        EXPECT_NE(json.find("\"options\":\"0x55\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"key\":\"present\""), std::string::npos) << json;
      }
    }
  }
}

TEST_F(CardReadBack, ACardNeverPreparedSaysSo) {
  Report check("read");
  // Nothing is issued in this test, so the connection that IssueAndRead would have set up is made
  // here. The fixture's card still has its first keys, and the system key opens none of its
  // sectors.
  ASSERT_TRUE(EncoderAnswers(3, check));
  const CardReading reading = ReadCard(4, kSystemKey, false);
  EXPECT_FALSE(reading.card);
  EXPECT_TRUE(reading.not_prepared);
  // The reading stops at the first block it tries, and not_prepared sets this apart from other
  // failures that also give a code other than 0.
  EXPECT_EQ(reading.failed_block, 4);
  EXPECT_NE(reading.code, 0);

  // The same card through the whole command, which takes the port from its options and must turn
  // the finding into advice the user can act on.
  ReadOptions options;
  options.port = "3";
  options.key = kSystemKey;
  const Outcome outcome = RunRead(options);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.report.Json().find("prepare the card first"), std::string::npos) << outcome.report.Json();
}

TEST_F(CardReadBack, ADiversifiedCardReadsWithTheSerialOfBlockZero) {
  FormatOptions format;
  format.port = "3";
  format.system_key = kSystemKey;
  format.diversify = true;
  // Formatting comes first, because it puts the diversified keys on the card. The issue below must
  // use the same system key and also ask for diversification, or it could not open the sectors it
  // writes to.
  ASSERT_EQ(RunFormat(format).status, 0);
  IssueOptions options = Base();
  options.guest.rooms = {"1-2-003"};
  options.guest.key = kSystemKey;
  options.guest.diversify = true;
  ASSERT_EQ(RunIssue(CardKind::kGuest, options).status, 0);
  Report check("read");
  ASSERT_TRUE(EncoderAnswers(3, check));
  EXPECT_FALSE(ReadCard(4, kSystemKey, false).card);  // the plain system key does not open it
  // With the last argument true the key is worked out from the system key and the card's serial
  // number, which gives the key that formatting stored. The call before it differs in this
  // argument alone.
  const CardReading reading = ReadCard(4, kSystemKey, true);
  ASSERT_TRUE(reading.card) << reading.code;
  ASSERT_EQ(reading.card->rooms.size(), 1U);
  EXPECT_EQ(RoomName(reading.card->rooms[0].room()), "1-2-003");
}

}  // namespace
}  // namespace toblix::cli
