#include "key_requests.h"

#include <gtest/gtest.h>

namespace toblix::pms {
namespace {

const cli::Date kToday{2026, 12, 14};

PmsSettings Settings() {
  PmsSettings s;
  s.encoders = {{"1", "desk1"}, {"2", "backoffice"}};
  s.rooms = {{"PH1", cli::Room{2, 5, 1, 0}}, {"1201", cli::Room{3, 12, 1, 4}}};
  s.key_options['P'] = *ParseKeyOption("room 1-1-090");
  s.key_options['G'] = *ParseKeyOption("range 1-1-001..1-1-010");
  s.key_options['M'] = *ParseKeyOption("level 2");
  s.checkout_time = {11, 0, 0};
  return s;
}

Record Parse(const std::string& body) {
  auto record = ParseRecord(body);
  EXPECT_TRUE(record) << body;
  return record.value_or(Record{});
}

TEST(PmsRooms, TheTableFirstThenTheDefaultRule) {
  struct Case {
    const char* pms_room;
    const char* card_room;  // empty: refused
  };
  const Case cases[] = {
      {"206", "1-2-006"},
      {"1005", "1-10-005"},
      {"3299", "1-32-099"},
      {"101", "1-1-001"},
      {"100", ""},  // room 000: the building and floor cards count it as 001
      {"PH1", "2-5-001"},
      {"1201", "3-12-001/04"},  // the table wins over the rule
      {"3300", ""},             // floor 33
      {"006", ""},              // floor 0 would wrap below the building's first code
      {"0006", ""},
      {"99999", ""},
      {"12", ""},
      {"2A6", ""},
      {"", ""},
      {"-206", ""},
  };
  const auto settings = Settings();
  for (const auto& c : cases) {
    const auto room = MapRoom(settings, c.pms_room);
    if (*c.card_room == '\0') {
      EXPECT_FALSE(room) << c.pms_room;
      if (!room) {
        EXPECT_NE(room.error().find("unknown room"), std::string::npos) << room.error();
      }
    } else {
      ASSERT_TRUE(room) << c.pms_room << ": " << room.error();
      EXPECT_EQ(cli::RoomName(*room), c.card_room) << c.pms_room;
    }
  }
}

TEST(PmsRooms, TheRoomsFileNamesTheLineOfEachFault) {
  struct Case {
    const char* text;
    std::size_t rooms;
    const char* error;  // a piece of the error; empty: none
  };
  const Case cases[] = {
      {"pms_room,building,floor,room,extra\n101,1,1,1\nPH1,2,5,1,3\n", 2, ""},
      {"# the annex\n\n101, 1, 1, 1 \r\n", 1, ""},
      {"101,1,1,1\n102,1,33,2\n", 0, "line 2"},
      {"101,1,1,1\n101,1,1,2\n", 0, "named twice"},
      {"101,1,1\n", 0, "line 1: expected pms_room"},
      {"1 01,1,1,1\n", 0, "not a room number"},
      {"101,0,1,1\n", 0, "building"},
      {"101,21,1,1\n", 1, ""},
      {"101,22,1,1\n", 0, "past 65535"},
      {"101,1,1,100\n", 0, "room"},
      {"101,x,1,1\n", 0, "line 1"},
  };
  for (const auto& c : cases) {
    const auto file = ParseRoomsFile(c.text);
    EXPECT_EQ(file.rooms.size(), c.rooms) << c.text;
    if (*c.error == '\0') {
      EXPECT_EQ(file.error, "") << c.text;
    } else {
      EXPECT_NE(file.error.find(c.error), std::string::npos) << c.text << " gave: " << file.error;
    }
  }
  EXPECT_NE(ParseRoomsFile(std::string(kMaxRoomsFileBytes + 1, '#')).error, "");
}

TEST(PmsKeyOptions, TheThreeFormsAndWhatIsRefused) {
  EXPECT_EQ(ParseKeyOption("room 1-1-090")->kind, KeyOption::Kind::kRoom);
  EXPECT_EQ(ParseKeyOption("range 1-1-001..1-1-010")->kind, KeyOption::Kind::kRange);
  EXPECT_EQ(ParseKeyOption("level 12")->level, 12);
  for (const char* text : {"", "room", "room 1-33-001", "range 1-1-010..1-1-001", "level 4", "door 1-1-001",
                           "room 1-1-001 extra"}) {
    EXPECT_FALSE(ParseKeyOption(text)) << text;
  }
}

// A key request as the PMS sends it, and the card it becomes.
TEST(PmsKeyRequest, MakesTheCardTheRequestNames) {
  struct Case {
    const char* record;
    const char* encoder;
    int count;
    bool duplicate;
    const char* rooms;  // rooms, or ranges, of the card
    const char* date;
    const char* time;
    const char* level;
  };
  const Case cases[] = {
      {"KR|K#1|KC1|KTN|RN206|WS1|DA261214|DT12:00|G#16400|GNA|GA261215|GD261216|TI131253|", "desk1", 1, false,
       "1-2-006", "2026-12-16", "12:00:00", "0"},
      {"KR|KC2|KTD|RN206|GD261214|", "backoffice", 1, true, "1-2-006", "2026-12-14", "11:00:00", "0"},
      {"KR|K#3|KC1|RN206|GD270101|DT0930|", "desk1", 3, false, "1-2-006", "2027-01-01", "09:30:00", "0"},
      {"KR|KC1|RN206|GD270101|DT093015|", "desk1", 1, false, "1-2-006", "2027-01-01", "09:30:15", "0"},
      {"KR|KC1|RN206|GD270101|KOP|", "desk1", 1, false, "1-2-006,1-1-090", "2027-01-01", "11:00:00", "0"},
      {"KR|KC1|RN206|GD270101|KOPM|", "desk1", 1, false, "1-2-006,1-1-090", "2027-01-01", "11:00:00", "2"},
      {"KR|KC1|RN206|GD270101|KOG|", "desk1", 1, false, "1-2-006..1-2-006,1-1-001..1-1-010", "2027-01-01",
       "11:00:00", "0"},
      {"KR|KC1|RNPH1|GD270101|", "desk1", 1, false, "2-5-001", "2027-01-01", "11:00:00", "0"},
      {"KM|KC1|RN207|ROdummy|GD270102|", "desk1", 1, false, "1-2-007", "2027-01-02", "11:00:00", "0"},
      {"KR|KC1|RN206|GD270101|XXunknown|", "desk1", 1, false, "1-2-006", "2027-01-01", "11:00:00", "0"},
  };
  const auto settings = Settings();
  for (const auto& c : cases) {
    const auto read = ReadKeyRecord(Parse(c.record), settings, kToday);
    const auto* job = std::get_if<KeyJob>(&read);
    ASSERT_TRUE(job) << c.record << ": " << std::get<Refusal>(read).text;
    EXPECT_EQ(job->kind, KeyJob::Kind::kMake);
    EXPECT_EQ(job->encoder, c.encoder) << c.record;
    EXPECT_EQ(job->count, c.count) << c.record;
    EXPECT_EQ(job->duplicate, c.duplicate) << c.record;
    EXPECT_EQ(job->rooms, c.rooms) << c.record;
    EXPECT_EQ(job->guest.date, c.date) << c.record;
    EXPECT_EQ(job->guest.time, c.time) << c.record;
    EXPECT_EQ(job->guest.level, c.level) << c.record;
    // What the tools make of it is a card they accept.
    cli::GuestOptions guest = job->guest;
    guest.port = "3";
    EXPECT_NO_THROW(cli::PrepareGuest(guest)) << c.record;
  }
}

TEST(PmsKeyRequest, RefusesWithACauseADeskAgentCanRead) {
  struct Case {
    const char* record;
    const char* cause;  // a piece of the CT
  };
  const Case cases[] = {
      {"KR|KC9|RN206|GD270101|", "unknown encoder 9"},
      {"KR|RN206|GD270101|", "no encoder named"},  // two encoders configured
      {"KR|KC1|RN3300|GD270101|", "unknown room 3300"},
      {"KR|KC1|RNXYZ|GD270101|", "unknown room XYZ"},
      {"KR|KC1|GD270101|", "no room number"},
      {"KR|KC1|RN206|", "no departure date"},
      {"KR|KC1|RN206|GD261313|", "departure date (GD) 261313"},
      {"KR|KC1|RN206|GD26121|", "expected YYMMDD"},
      {"KR|KC1|RN206|GD261213|", "has passed"},
      {"KR|KC1|RN206|GD270101|DT25:00|", "departure time"},
      {"KR|KC1|RN206|GD270101|K#0|", "number of cards"},
      {"KR|KC1|RN206|GD270101|K#11|", "number of cards"},
      {"KR|KC1|RN206|GD270101|K#x|", "number of cards"},
      {"KR|KC1|RN206|GD270101|KTX|", "key type"},
      {"KR|KC1|RN206|GD270101|KOZ|", "unknown key option Z"},
      {"KD|KC1|RN3300|", "unknown room"},
  };
  const auto settings = Settings();
  for (const auto& c : cases) {
    const auto read = ReadKeyRecord(Parse(c.record), settings, kToday);
    const auto* refusal = std::get_if<Refusal>(&read);
    ASSERT_TRUE(refusal) << c.record;
    EXPECT_EQ(refusal->status, kStatusUnprocessable) << c.record;
    EXPECT_NE(refusal->text.find(c.cause), std::string::npos) << c.record << " gave: " << refusal->text;
  }
}

TEST(PmsKeyRequest, OneEncoderConfiguredNeedsNoKc) {
  auto settings = Settings();
  settings.encoders = {{"1", "desk1"}};
  const auto read = ReadKeyRecord(Parse("KR|RN206|GD270101|"), settings, kToday);
  ASSERT_TRUE(std::holds_alternative<KeyJob>(read));
  EXPECT_EQ(std::get<KeyJob>(read).encoder, "desk1");
}

TEST(PmsKeyRequest, ReadAndDeleteNeedNoCardData) {
  const auto settings = Settings();
  const auto read = ReadKeyRecord(Parse("KZ|KC2|WS7|"), settings, kToday);
  ASSERT_TRUE(std::holds_alternative<KeyJob>(read));
  EXPECT_EQ(std::get<KeyJob>(read).kind, KeyJob::Kind::kRead);
  EXPECT_EQ(std::get<KeyJob>(read).encoder, "backoffice");
  const auto checkout = ReadKeyRecord(Parse("KD|RN206|G#16400|"), settings, kToday);
  ASSERT_TRUE(std::holds_alternative<KeyJob>(checkout));
  EXPECT_EQ(std::get<KeyJob>(checkout).kind, KeyJob::Kind::kDelete);
  EXPECT_EQ(std::get<KeyJob>(checkout).rooms, "1-2-006");
}

TEST(PmsKeyAnswer, EchoesTheRequestsKeysAndStampsTheAnswer) {
  const Record answer = KeyAnswer(Parse("KR|K#2|KC1|KTN|RN206|WS1|G#16400|GNA B|"), kStatusOk, "2 cards made",
                                  kToday, {13, 5, 9});
  EXPECT_EQ(EncodeRecord(answer),
            "\x02KA|ASOK|CT2 cards made|KC1|WS1|G#16400|RN206|K#2|DA261214|TI130509|\x03");
}

TEST(PmsKeyAnswer, PmsRoomOfIsTheInverseOfTheMapping) {
  const auto settings = Settings();
  for (const char* pms_room : {"206", "1005", "3299", "PH1", "1201"}) {
    EXPECT_EQ(PmsRoomOf(settings, *MapRoom(settings, pms_room)), pms_room);
  }
  EXPECT_EQ(PmsRoomOf(settings, cli::Room{4, 1, 1, 0}), "");
}

TEST(PmsRecords, UnknownFieldsAreCountedPerRecordType) {
  struct Case {
    const char* record;
    std::size_t unknown;
  };
  for (const auto& c : {Case{"KR|RN206|KC1|XX1|YY2|", 2}, Case{"LA|DA261214|TI101010|", 0},
                        Case{"LA|RN206|", 1}, Case{"ZZ|AA1|BB2|", 2}, Case{"KZ|KC1|WS1|", 0}}) {
    EXPECT_EQ(UnknownFields(Parse(c.record)), c.unknown) << c.record;
  }
  EXPECT_TRUE(IsKnownRecordType("KR"));
  EXPECT_FALSE(IsKnownRecordType("PS"));
}

}  // namespace
}  // namespace toblix::pms
