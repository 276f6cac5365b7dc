#include "fias_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace toblix::pms {
namespace {

std::string Framed(std::string_view body) {
  return std::string(1, kStx) + std::string(body) + kEtx;
}

// The records as "TYPE|IDvalue|..." texts, for comparing whole streams.
std::vector<std::string> Texts(const std::vector<Record>& records) {
  std::vector<std::string> texts;
  for (const auto& record : records) {
    std::string text = record.type + "|";
    for (const auto& field : record.fields) text += field.id + field.value + "|";
    texts.push_back(text);
  }
  return texts;
}

TEST(FiasRecord, ParsesTheTypeAndEachFieldInOrder) {
  struct Case {
    const char* body;
    std::vector<std::string> expected;  // type first, then id=value
  };
  const Case cases[] = {
      {"KR|RN206|KC1|K#1|", {"KR", "RN=206", "KC=1", "K#=1"}},
      {"LA|", {"LA"}},
      {"LA", {"LA"}},                       // the type alone
      {"KR|RN206", {"KR", "RN=206"}},       // the last field without its separator
      {"KR|RN|GN|", {"KR", "RN=", "GN="}},  // empty values
      {"KR||RN206||", {"KR", "RN=206"}},    // empty pieces dropped
      {"KR|GNSmith, J. & Co|", {"KR", "GN=Smith, J. & Co"}},
      {"KR|DT12:00|", {"KR", "DT=12:00"}},
  };
  for (const auto& c : cases) {
    const auto record = ParseRecord(c.body);
    ASSERT_TRUE(record) << c.body;
    std::vector<std::string> got{record->type};
    for (const auto& f : record->fields) got.push_back(f.id + "=" + f.value);
    EXPECT_EQ(got, c.expected) << c.body;
  }
}

TEST(FiasRecord, RefusesWhatHasNoRecordType) {
  for (const char* body : {"", "K", "kr|RN1|", "K-|", "KRX|", "|RN1|", "KR RN1"}) {
    EXPECT_FALSE(ParseRecord(body)) << body;
  }
}

TEST(FiasRecord, CountsPiecesTooShortForAFieldId) {
  std::size_t bad = 0;
  const auto record = ParseRecord("KR|R|RN206|x|", &bad);
  ASSERT_TRUE(record);
  EXPECT_EQ(bad, 2u);
  EXPECT_EQ(record->Value("RN"), "206");
}

TEST(FiasRecord, FindsTheFirstFieldOfAnId) {
  const auto record = ParseRecord("KR|RN206|RN207|");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Value("RN"), "206");
  EXPECT_FALSE(record->Find("KC"));
  EXPECT_EQ(record->Value("KC"), "");
}

TEST(FiasRecord, EncodesFramedAndReadsBackTheSame) {
  Record record;
  record.type = "KA";
  record.Add("AS", "OK").Add("CT", "1 card made").Add("G#", "16400");
  const std::string bytes = EncodeRecord(record);
  EXPECT_EQ(bytes, Framed("KA|ASOK|CT1 card made|G#16400|"));
  RecordReader reader;
  std::vector<Record> out;
  reader.Feed(bytes, out);
  EXPECT_EQ(Texts(out), std::vector<std::string>{"KA|ASOK|CT1 card made|G#16400|"});
}

TEST(FiasRecord, AValueCannotEndTheRecordOrForgeAField) {
  Record record;
  record.type = "KA";
  record.Add("CT", std::string("room|RN999\x03\x02KR|x\n"));
  const std::string bytes = EncodeRecord(record);
  EXPECT_EQ(bytes, Framed("KA|CTroom RN999  KR x |"));
  RecordReader reader;
  std::vector<Record> out;
  reader.Feed(bytes, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].fields.size(), 1u);
}

TEST(FiasRecord, DescribingMasksTheGuestsName) {
  const auto record = ParseRecord("KR|RN206|GNMüller Anna|G#16400|GN|");
  ASSERT_TRUE(record);
  EXPECT_EQ(DescribeRecord(*record), "KR|RN206|GN***|G#16400|GN|");
}

// The stream as it arrives: each case is the pieces the reads return.
TEST(FiasRecordReader, ReadsRecordsWhateverTheReadsCutThem) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> expected;
  };
  const std::string kr = Framed("KR|RN206|KC1|");
  const std::string la = Framed("LA|");
  const Case cases[] = {
      {"one read, one record", {kr}, {"KR|RN206|KC1|"}},
      {"several records in one read", {kr + la + kr}, {"KR|RN206|KC1|", "LA|", "KR|RN206|KC1|"}},
      {"split inside a field", {kr.substr(0, 6), kr.substr(6)}, {"KR|RN206|KC1|"}},
      {"split after STX and before ETX",
       {kr.substr(0, 1), kr.substr(1, kr.size() - 2), kr.substr(kr.size() - 1)},
       {"KR|RN206|KC1|"}},
      {"noise between records", {"garbage" + kr + "\r\n\x01zz" + la}, {"KR|RN206|KC1|", "LA|"}},
      {"an STX inside a record restarts it", {Framed("KR|RN20").substr(0, 8) + la}, {"LA|"}},
      {"an ETX without a record is noise", {std::string(1, kEtx) + la}, {"LA|"}},
      {"a framed piece without a type is dropped", {Framed("??") + la}, {"LA|"}},
  };
  for (const auto& c : cases) {
    RecordReader reader;
    std::vector<Record> out;
    for (const auto& piece : c.pieces) reader.Feed(piece, out);
    EXPECT_EQ(Texts(out), c.expected) << c.what;
  }
}

TEST(FiasRecordReader, ByteByByteIsTheSameAsAllAtOnce) {
  const std::string stream = "xx" + Framed("LS|DA261214|TI131253|") + Framed("KR|RN206|GNA B|K#2|") + "y";
  RecordReader whole, bytewise;
  std::vector<Record> a, b;
  whole.Feed(stream, a);
  for (const char c : stream) bytewise.Feed(std::string_view(&c, 1), b);
  EXPECT_EQ(Texts(a), Texts(b));
  EXPECT_EQ(a.size(), 2u);
}

TEST(FiasRecordReader, CountsWhatItDrops) {
  RecordReader reader;
  std::vector<Record> out;
  reader.Feed("ab" + Framed("KR|RN1").substr(0, 5) + Framed("??") + Framed("KR|R|RN1|"), out);
  const auto& counters = reader.counters();
  EXPECT_EQ(counters.records, 1u);
  EXPECT_EQ(counters.noise_bytes, 2u);
  EXPECT_EQ(counters.restarted, 1u);
  EXPECT_EQ(counters.malformed, 1u);
  EXPECT_EQ(counters.bad_fields, 1u);
}

TEST(FiasRecordReader, RefusesARecordPastTheBoundAndReadsTheNext) {
  struct Case {
    std::size_t length;
    bool accepted;
  };
  for (const auto& c :
       {Case{kMaxRecordLength, true}, Case{kMaxRecordLength + 1, false}, Case{100000, false}}) {
    const std::string body = "KR|GN" + std::string(c.length - 5, 'x');
    RecordReader reader;
    std::vector<Record> out;
    // Fed in pieces: the reader never holds more than the bound.
    const std::string stream = Framed(body) + Framed("LA|");
    for (std::size_t at = 0; at < stream.size(); at += 1000) {
      reader.Feed(std::string_view(stream).substr(at, 1000), out);
      EXPECT_LE(reader.pending(), kMaxRecordLength);
    }
    ASSERT_EQ(out.size(), c.accepted ? 2u : 1u) << c.length;
    EXPECT_EQ(out.back().type, "LA");
    EXPECT_EQ(reader.counters().oversized, c.accepted ? 0u : 1u) << c.length;
  }
}

TEST(FiasRecordReader, AnStxInsideAnOversizedRecordStartsTheNext) {
  RecordReader reader;
  std::vector<Record> out;
  reader.Feed(std::string(1, kStx) + "KR|GN" + std::string(kMaxRecordLength, 'x') + Framed("LA|"), out);
  EXPECT_EQ(Texts(out), std::vector<std::string>{"LA|"});
}

TEST(FiasRecordReader, ResetForgetsTheRecordUnderWay) {
  RecordReader reader;
  std::vector<Record> out;
  reader.Feed(std::string(1, kStx) + "KR|RN2", out);
  reader.Reset();
  reader.Feed("06|" + std::string(1, kEtx) + Framed("LA|"), out);
  EXPECT_EQ(Texts(out), std::vector<std::string>{"LA|"});
}

}  // namespace
}  // namespace toblix::pms
