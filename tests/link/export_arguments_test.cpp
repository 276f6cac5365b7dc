// Every argument of the card exports at its place: the exports called by
// position through the shared library, as a host calls them, and the card
// on the simulated encoder checked byte by byte. Also which exports store
// their port, which positions carry the diversify flag, and which positions
// change nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "keys/sector_key.h"
#include "link/reading_exports.h"

namespace toblix::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kPort = ReadingFixture::kEncoderPort;
// A port that the tests leave without a mapping, so opening it gives kPortOpenFailed. Storing it
// first shows later whether a call replaced the stored port.
constexpr std::int32_t kUnmappedPort = 9;
// All 32 bits are set, so a position that is read after all shows up whichever bits of it are
// used.
constexpr std::int32_t kNoise = -1;                 // in positions that are ignored
constexpr std::int32_t kFirstBlock = 0x108;         // low 8 bits: block 8
constexpr std::int32_t kPlainFlag = 0x100;          // low 8 bits 0: no diversification
constexpr std::int32_t kDiversified = 0x101;        // low 8 bits 1
constexpr const char* kCipherRoom = "00020300500";  // building 2, floor 3, room 5

// KeyCard's 25 arguments by position, with a guest card of one room as the default.
struct Guest {
  std::int32_t port = kPort;
  // Four different bytes, so the image also shows their order: the cases expect 01 02 03 04, high
  // byte first.
  std::int32_t card_number = 0x01020304;
  std::int32_t first_block = kFirstBlock;
  std::int32_t diversify = kPlainFlag;
  const char* key = kTransportKey;
  const char* code16 = "1A2B";
  std::int32_t a7 = 0;
  const char* code24 = "ABCDEF12";
  // Eleven digits per room, split 0001 02 003 05. The code 103 lands in the image as 67 00, low
  // byte first, and the extra number follows as 05.
  const char* rooms = "00010200305";  // building 1, floor 2, room 3, extra number 5: code 103
  const char* second_date = "";
  const char* second_time = "";
  const char* date = "09-12-31";
  const char* time = "14:30:58";
  std::int32_t level = 2;
  std::int32_t mode_bits = 0;
  std::int32_t list_mode = 0;
  std::int32_t record_count = 0;
  std::int32_t date_mode = 0;
  std::int32_t extra1 = 0;
  std::int32_t extra2 = 0;
  std::int32_t extra3 = 0;
  std::int32_t option1 = 0;
  std::int32_t option0 = 0;
  std::int32_t a24 = 0;
  std::int32_t type_byte = 0;

  // The order here is the export's own. Many neighbouring arguments share the type int32, so two
  // swapped ones would still compile; only the image cases would notice.
  [[nodiscard]] std::int32_t Call() const {
    return TOBLIX_EXPORT(KeyCard)(port, card_number, first_block, diversify, key, code16, a7, code24, rooms,
                                  second_date, second_time, date, time, level, mode_bits, list_mode,
                                  record_count, date_mode, extra1, extra2, extra3, option1, option0, a24,
                                  type_byte);
  }
};

// The leading arguments and the rest of the service, clock and data-register cards.
struct Service {
  std::int32_t port = kPort;
  std::int32_t card_number = 0x0A0B0C0D;
  std::int32_t first_block = kFirstBlock;
  std::int32_t diversify = kPlainFlag;
  const char* key = kTransportKey;
  const char* code16 = "1A2B";
  std::int32_t a7 = 0;
  const char* code24 = "ABCDEF12";
  const char* date = "09-12-18";
  const char* time = "12:30:45";
  std::int32_t level = 3;
  std::int32_t a12 = 0;
  std::int32_t value13 = 0;
  std::int32_t value14 = 0;

  // Clear, Checkout and Stop pass the same 13 arguments in the same order. They do not pass
  // value14, so setting it changes nothing in these calls.
  [[nodiscard]] std::int32_t Clear() const {
    return TOBLIX_EXPORT(ClearCard)(port, card_number, first_block, diversify, key, code16, a7, code24, date,
                                    time, level, a12, value13);
  }
  [[nodiscard]] std::int32_t Checkout() const {
    return TOBLIX_EXPORT(CheckoutCard)(port, card_number, first_block, diversify, key, code16, a7, code24,
                                       date, time, level, a12, value13);
  }
  [[nodiscard]] std::int32_t Stop() const {
    return TOBLIX_EXPORT(StopCard)(port, card_number, first_block, diversify, key, code16, a7, code24, date,
                                   time, level, a12, value13);
  }
  [[nodiscard]] std::int32_t Blacklist() const {
    return TOBLIX_EXPORT(BlacklistCard)(port, card_number, first_block, diversify, key, code16, a7, code24,
                                        date, time, level, a12, value13, value14);
  }
  // The rooms come between code24 and the date, unlike in the other service cards, and value13 and
  // value14 are not passed.
  [[nodiscard]] std::int32_t Cipher(const char* rooms) const {
    return TOBLIX_EXPORT(CipherCard)(port, card_number, first_block, diversify, key, code16, a7, code24,
                                     rooms, date, time, level);
  }
  // The shortest list: nine arguments, with neither code24 nor level. Setting those two members
  // has no effect on this call.
  [[nodiscard]] std::int32_t Del() const {
    return TOBLIX_EXPORT(DelCard)(port, card_number, first_block, diversify, key, code16, a7, date, time);
  }
  [[nodiscard]] std::int32_t Clock() const {
    return TOBLIX_EXPORT(ClockCard)(port, card_number, first_block, diversify, key, code16, a7, code24, date,
                                    time, level, a12);
  }
  // Arguments 9 and 10 are never read; 15 and 16 are ignored.
  [[nodiscard]] std::int32_t DataRegister(const char* a9 = nullptr, const char* a10 = nullptr,
                                          std::int32_t a15 = 0, std::int32_t a16 = 0) const {
    return TOBLIX_EXPORT(FormatDataRegister)(port, card_number, first_block, diversify, key, code16, a7,
                                             code24, a9, a10, level, a12, value13, value14, a15, a16);
  }
};

// InstallationCard's integer arguments by position (index 1-34); its texts are fixed.
struct Install {
  // One slot more than there are arguments, so that n[i] is argument i; slot 0 is unused. Slots 4,
  // 5 and 7 to 16 belong to text arguments and never reach the call.
  std::array<std::int32_t, 35> n{};
  Install() {
    n[1] = kPort;
    n[2] = 0x15A;     // byte 38: 0x5A
    n[3] = 1;         // bit 7 of byte 45
    n[20] = 0x1FF;    // byte 30: 0xFF
    n[21] = 0x12345;  // bytes 28-29: 45 23
  }
  [[nodiscard]] std::int32_t Call() const {
    // The six-digit texts repeat their own position, "070707" for argument 7 up to "141414" for
    // argument 14, so the image shows directly which argument landed where.
    return TOBLIX_EXPORT(InstallationCard)(
        n[1], n[2], n[3], "A0A1A2A3A4A5", "1A2B3C4D", n[6], "070707", "080808", "090909", "101010", "111111",
        "121212", "131313", "141414", "09-12-18", "12:30:45", n[17], n[18], n[19], n[20], n[21], n[22], n[23],
        n[24], n[25], n[26], n[27], n[28], n[29], n[30], n[31], n[32], n[33], n[34]);
  }
};

// Parses the 12 hex digits and scrambles the six bytes in place with the library's own functions.
// The expected value therefore follows the library: the installation case checks where the
// scrambled key lands, not the scrambling itself.
Bytes ScrambledKey(const char* text) {
  SectorKey key{};
  ParseHexKey(text, key, 12);
  ScrambleKey(key);
  return Bytes(key.begin(), key.end());
}

// Cases print as their names.
template <typename Case>
requires requires(const Case& c) {
  // The constraint limits the template to case types that have a name. OptionCase has none and
  // brings its own PrintTo. GoogleTest finds these overloads by argument-dependent lookup, so they
  // must stay in the namespace of the case types.
  c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ExportArguments : public ReadingFixture {
 protected:
  // The base class goes first, because PrepareCard already works through its server.
  void SetUp() override {
    ReadingFixture::SetUp();
    PrepareCard();
  }

  // A fresh card whose block 8 names block 9, an empty register, for ReadRecord.
  void PrepareCard() {
    Server().InsertCard(sim::CardModel(sim::CardModel::Size::k1K, kUid));
    sim::Block header{};
    header[8] = 9;
    Poke(8, header);
    Server().ClearHistory();
  }

  // The content of the blocks, one after another.
  Bytes Image(const std::vector<int>& blocks) {
    Bytes image;
    for (const int block : blocks) {
      const sim::Block data = Peek(block);
      image.insert(image.end(), data.begin(), data.end());
    }
    return image;
  }

  // Looks for command 0x90, the serial number request, among the requests since the history was
  // last cleared. Callers must clear it before the call they want to judge.
  bool SerialRead() {
    for (const auto& request : Server().History()) {
      if (request.command == 0x90) return true;
    }
    return false;
  }

  // Leaves the library's link state at a port that maps to nothing.
  void StoreUnmappedPort() {
    std::int32_t number = 0, level = 0;
    char code16[8] = {}, date[16] = {};
    ASSERT_EQ(
        TOBLIX_EXPORT(ReadMessage)(kUnmappedPort, 8, 0, &number, 0, &level, kTransportKey, code16, 0, date),
        kPortOpenFailed);
  }

  // ReadMIFS opens the port stored last: 0 on the encoder's port, 2 on the unmapped one.
  std::int32_t ReadOnStoredPort() {
    // ReadMIFS fills 20 bytes although a block has 16, so a buffer of block size would be overrun.
    std::array<std::uint8_t, 20> data{};
    return TOBLIX_EXPORT(ReadMIFS)(1, kTransportKey, data.data());
  }
};

// ---- Each argument at its place in the image -------------------------------

struct Field {
  std::size_t offset;  // in the image
  Bytes bytes;
};

struct ImageCase {
  const char* name;
  std::function<std::int32_t()> issue;
  std::vector<int> blocks;  // the blocks written, in order
  std::vector<Field> fields;
};

// Bytes 0-17 that the common leading arguments give: Code16 1A2B, card number
// 0A0B0C0D, Code24 ABCDEF12, date 09-12-18 12:30:45 packed.
std::vector<Field> ServiceHeader(std::uint8_t card_type, std::uint8_t mode_byte, std::uint8_t type_byte) {
  return {{0, {0x2B, 0x1A, card_type, mode_byte, 0x0A, 0x0B, 0x0C, 0x0D, type_byte, 0x13, 0x92, 0x63, 0xD6}},
          {14, {0x00, 0xCD, 0xEF, 0x12}}};
}

// The first list is taken by value, so the caller's header fields stay as they were.
std::vector<Field> With(std::vector<Field> fields, const std::vector<Field>& more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

std::vector<ImageCase> ImageCases() {
  // In this mode each time keeps only its high byte. 14:30:00 packs to 0x73C0 and gives 73 at byte
  // 11; 10-01-02 gives 14 22 at bytes 12 and 13; 12:00:00 packs to 0x6000 and gives 60 at byte 14.
  Guest mode2;  // second date and time at 10 and 11, the first at 12 and 13
  mode2.date_mode = 2;
  mode2.second_date = "10-01-02";
  mode2.second_time = "12:00:00";
  mode2.time = "14:30:00";
  mode2.mode_bits = 7;
  mode2.option1 = 1;
  // More than a byte on purpose: only the low eight bits, 0x34, are expected at byte 8.
  mode2.type_byte = 0x1234;

  Guest mode1;  // the three bytes at 19, 20, 21 complemented into bytes 11, 12, 13
  mode1.date_mode = 1;
  // Bit 8 must drop out before the complement: 0x111 becomes 0x11 and then EE. The other two give
  // DD and CC.
  mode1.extra1 = 0x111;
  mode1.extra2 = 0x22;
  mode1.extra3 = 0x33;
  mode1.option0 = 1;
  mode1.level = 13;
  mode1.mode_bits = 5;

  Guest list;  // list mode at 16, record count at 17
  list.list_mode = 2;
  list.record_count = 2;
  // Two entries of eleven digits without a separator: room 3 with extra number 5 and room 4 with
  // extra number 6. They give 67 00 05 and 68 00 06 from byte 18, and the record count must agree.
  list.rooms = "0001020030500010200406";
  list.level = 10;

  Service service;
  service.value13 = 0x1FE;  // TypeByte of the clear and checkout cards: FE
  Service stop;
  // Wider than 16 bits: the stop card is expected to keep 0x2345 at bytes 22 and 23, low byte
  // first.
  stop.value13 = 0x12345;
  Service blacklist;
  blacklist.level = 10;
  // 258 is 0x0102, two different bytes, so the order shows: 01 02 at bytes 24 and 25, high byte
  // first, unlike the stop card.
  blacklist.value13 = 258;
  blacklist.value14 = 5;
  Service cipher;
  cipher.level = 1;
  Service del;
  del.card_number = 0x01020304;
  Service clock;
  // The clock card does not pack its date. Each part is written as two decimal digits in one byte,
  // seconds first: 58 30 14 31 12 09 from byte 9.
  clock.date = "09-12-31";
  clock.time = "14:30:58";
  Service reg;
  reg.level = 10;
  // The same number as on the stop card, but here the low 16 bits go high byte first, 23 45 at
  // bytes 22 and 23.
  reg.value13 = 0x12345;
  // Expected as 96 00 at bytes 24 and 25, low byte first: 0x96 is 150, which is 301 halved and
  // rounded down.
  reg.value14 = 301;

  // The six scrambled key bytes fill image bytes 32 to 37; the 0x5A pushed behind them is the low
  // byte of argument 2 and belongs at byte 38.
  Bytes install_key = ScrambledKey("A0A1A2A3A4A5");
  install_key.push_back(0x5A);

  // The lambdas capture by value because they run long after the locals above are gone. In the
  // expected bytes, DelCard holds its date and time as plain binary numbers (09-12-18 as 9, 12,
  // 18), and InstallationCard has argument 14 at byte 16, ahead of arguments 11 to 13.
  return {
      {"KeyCardDateMode2",
       [=] { return mode2.Call(); },
       {8, 9},
       {{0, {0x2B, 0x1A, 0x02, 0x4B, 0x01, 0x02, 0x03, 0x04, 0x34, 0x13, 0x9F, 0x73, 0x14, 0x22, 0x60, 0xCD}},
        {16, {0xEF, 0x12, 0x67, 0x00, 0x05, 0x00}}}},
      {"KeyCardDateMode1",
       [=] { return mode1.Call(); },
       {8, 9},
       {{0, {0x2B, 0x1A, 0x01, 0x3D, 0x01, 0x02, 0x03, 0x04, 0x00, 0x13, 0x9F, 0xEE, 0xDD, 0xCC}}}},
      {"KeyCardRoomList",
       [=] { return list.Call(); },
       {8, 9, 10},
       {{2, {0x80, 0x10}},
        {9, {0x13, 0x9F, 0x73, 0xDD}},
        {14, {0x00}},
        {18, {0x67, 0x00, 0x05, 0x68, 0x00, 0x06, 0x00, 0x00, 0x00}},
        {47, {0x00}}}},
      {"ClearCard",
       [=] { return service.Clear(); },
       {8, 9},
       With(ServiceHeader(0x24, 0x0C, 0xFE), {{18, {0, 0, 0, 0}}})},
      {"CheckoutCard",
       [=] { return service.Checkout(); },
       {8, 9},
       With(ServiceHeader(0x27, 0x0C, 0xFE), {{18, {0, 0, 0, 0}}})},
      {"StopCard",
       [=] { return stop.Stop(); },
       {8, 9},
       With(ServiceHeader(0x22, 0x0C, 0x01), {{18, {0, 0, 0, 0, 0x45, 0x23}}})},
      {"BlacklistCard",
       [=] { return blacklist.Blacklist(); },
       {8, 9},
       With(ServiceHeader(0x26, 0x10, 0x55), {{18, {0, 0, 0, 0, 0x00, 0x00, 0x01, 0x02}}})},
      {"CipherCard",
       [=] { return cipher.Cipher(kCipherRoom); },
       {8, 9, 10},
       With(ServiceHeader(0x60, 0x07, 0x03),
            {{18, {0x4D, 0x0D, 0xCD, 0x19, 0xCD, 0xEF, 0x12, 0x01}}, {32, Bytes(16, 0)}})},
      {"DelCard",
       [=] { return del.Del(); },
       {8, 9, 10},
       {{0, {0x2B, 0x1A, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 9, 12, 18, 12, 30, 45}}, {15, Bytes(33, 0)}}},
      {"ClockCard",
       [=] { return clock.Clock(); },
       {8, 9},
       {{0, {0x2B, 0x1A, 0x21, 0xAC, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x58, 0x30, 0x14, 0x31, 0x12, 0x09, 0xCD}},
        {16, {0xEF, 0x12, 0, 0, 0, 0}}}},
      {"FormatDataRegister",
       [=] { return reg.DataRegister(); },
       {8, 9},
       {{0, {0x2B, 0x1A, 0x23, 0xB3, 0x0A, 0x0B, 0x0C, 0x0D, 0x0A}},
        {15, {0xCD, 0xEF, 0x12, 0, 0, 0, 0, 0x23, 0x45, 0x96, 0x00}}}},
      {"InstallationCard",
       [] { return Install().Call(); },
       {60, 61, 62},
       {{0, {0xAA, 0x43, 0x4D, 0x3C, 0x07, 0x07, 0x07, 0x08, 0x08, 0x08, 0x09, 0x09, 0x09, 0x10, 0x10, 0x10}},
        {16,
         {0x14, 0x14, 0x14, 0x11, 0x11, 0x11, 0x12, 0x12, 0x12, 0x13, 0x13, 0x13, 0x45, 0x23, 0xFF, 0x00}},
        {32, install_key},
        {39, {0x45, 0x30, 0x12, 0x18, 0x12, 0x09, 0x85, 0x00, 0x08}}}},
  };
}

class ArgumentPlaces : public ExportArguments, public ::testing::WithParamInterface<ImageCase> {};

// The written blocks are compared in order, so an extra, missing or repeated write fails too.
// Image bytes that no field covers are not checked; a new argument needs a field of its own.
TEST_P(ArgumentPlaces, LandWhereTheyBelong) {
  const ImageCase& c = GetParam();
  ASSERT_EQ(c.issue(), kOk);
  EXPECT_EQ(WrittenBlocks(Server().History()), c.blocks);
  const Bytes image = Image(c.blocks);
  for (const Field& field : c.fields) {
    // Guards the iterators below: a field reaching past the last listed block ends the test
    // instead of reading outside the image.
    ASSERT_LE(field.offset + field.bytes.size(), image.size());
    EXPECT_EQ(Bytes(image.begin() + static_cast<std::ptrdiff_t>(field.offset),
                    image.begin() + static_cast<std::ptrdiff_t>(field.offset + field.bytes.size())),
              field.bytes)
        << "image bytes from " << field.offset;
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, ArgumentPlaces, ::testing::ValuesIn(ImageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The installation card's option bits, one argument at a time -----------

struct OptionCase {
  int position;
  // The whole byte is compared, so a position that also touches another bit fails. Argument 22
  // clears bit 0 (0x43 to 0x42), while argument 24 sets bit 2 (0x43 to 0x47).
  std::uint8_t options;  // byte 1 of the image with only this argument 1
};

void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << "argument " << c.position;
}

class InstallationOptions : public ExportArguments, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(InstallationOptions, EachPositionItsBit) {
  Install install;
  install.n[static_cast<std::size_t>(GetParam().position)] = 1;
  ASSERT_EQ(install.Call(), kOk);
  EXPECT_EQ(Peek(60)[1], GetParam().options);
}

// With every option argument 0 the byte is 0x43 (bits 0, 1 and 6 are set by a 0).
INSTANTIATE_TEST_SUITE_P(Positions, InstallationOptions,
                         ::testing::Values(OptionCase{22, 0x42}, OptionCase{23, 0x03}, OptionCase{24, 0x47},
                                           OptionCase{26, 0x53}, OptionCase{29, 0x41}, OptionCase{30, 0x4B},
                                           OptionCase{32, 0x63}),
                         [](const auto& info) { return "Argument" + std::to_string(info.param.position); });

// ---- Ignored positions change nothing -----------------------------------------

struct IgnoredCase {
  const char* name;
  std::function<std::int32_t(bool noisy)> issue;  // noisy: the ignored positions hold other values
  std::vector<int> blocks;
};

std::vector<IgnoredCase> IgnoredCases() {
  return {
      {"KeyCard",  // 7 and 24; 10 and 11 outside date mode 2; 17 outside list modes 2 and 3; 19-21 outside 1
       [](bool noisy) {
         // The default guest has date mode 0 and list mode 0, and the noisy values are ignored
         // only because of that. Other defaults would turn some of them into real arguments.
         Guest g;
         if (noisy) {
           g.a7 = g.a24 = g.extra1 = g.extra2 = g.extra3 = kNoise;
           g.record_count = 7;
           g.second_date = "31-12-31";
           g.second_time = "23:59:59";
         }
         return g.Call();
       },
       {8, 9}},
      {"ClearCard",
       [](bool noisy) {
         Service s;
         if (noisy) s.a7 = s.a12 = kNoise;
         return s.Clear();
       },
       {8, 9}},
      {"StopCard",
       [](bool noisy) {
         Service s;
         if (noisy) s.a7 = s.a12 = kNoise;
         return s.Stop();
       },
       {8, 9}},
      {"CipherCard",  // level 0 reads no room
       [](bool noisy) {
         Service s;
         s.level = 0;
         if (noisy) s.a7 = kNoise;
         return s.Cipher(noisy ? "xx" : "");
       },
       {8, 9, 10}},
      {"DelCard",
       [](bool noisy) {
         Service s;
         if (noisy) s.a7 = kNoise;
         return s.Del();
       },
       {8, 9, 10}},
      {"ClockCard",
       [](bool noisy) {
         Service s;
         if (noisy) s.a7 = s.a12 = kNoise;
         return s.Clock();
       },
       {8, 9}},
      {"FormatDataRegister",
       [](bool noisy) {
         Service s;
         if (!noisy) return s.DataRegister();
         s.a7 = s.a12 = kNoise;
         // The quiet call leaves arguments 9 and 10 null and this one gives them valid texts, so
         // both forms must lead to the same image.
         return s.DataRegister("09-12-18", "12:30:45", kNoise, kNoise);
       },
       {8, 9}},
      {"InstallationCard",
       [](bool noisy) {
         Install install;
         if (noisy) {
           // Together with 1 to 3, 20, 21 and the seven option positions these make up all the
           // integer arguments. A position that gains a meaning must leave this list.
           for (const int position : {6, 17, 18, 19, 25, 27, 28, 31, 33, 34})
             install.n[static_cast<std::size_t>(position)] = kNoise;
         }
         return install.Call();
       },
       {60, 61, 62}},
  };
}

class IgnoredArguments : public ExportArguments, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredArguments, ChangeNothingOnTheCard) {
  const IgnoredCase& c = GetParam();
  ASSERT_EQ(c.issue(false), kOk);
  const Bytes quiet = Image(c.blocks);
  // Without a fresh card, bytes left by the quiet call could hide a byte that the noisy call
  // failed to write, and the history would hold the writes of both.
  PrepareCard();
  ASSERT_EQ(c.issue(true), kOk);
  EXPECT_EQ(WrittenBlocks(Server().History()), c.blocks);
  EXPECT_EQ(Image(c.blocks), quiet);
}

INSTANTIATE_TEST_SUITE_P(Exports, IgnoredArguments, ::testing::ValuesIn(IgnoredCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The diversify flag: its position, its low 8 bits ------------------------

struct FlagCase {
  const char* name;
  std::function<std::int32_t(std::int32_t flag)> call;
  std::int32_t plain;        // with low 8 bits 0: the transport key opens the card
  std::int32_t diversified;  // the card's serial read; the derived key does not open a new card
};

std::vector<FlagCase> FlagCases() {
  const auto guest = [](std::int32_t flag) {
    Guest g;
    g.diversify = flag;
    return g.Call();
  };
  // Returns a whole Service by value, so each case below only picks the call to make on it.
  const auto service = [](std::int32_t flag) {
    Service s;
    s.diversify = flag;
    return s;
  };
  // With the flag set, the writing exports report the unopened card as kBlockWriteFailed, while
  // the two reading exports hand on the encoder's own status.
  return {
      {"KeyCard", guest, kOk, kBlockWriteFailed},
      {"ClearCard", [=](std::int32_t f) { return service(f).Clear(); }, kOk, kBlockWriteFailed},
      {"CheckoutCard", [=](std::int32_t f) { return service(f).Checkout(); }, kOk, kBlockWriteFailed},
      {"StopCard", [=](std::int32_t f) { return service(f).Stop(); }, kOk, kBlockWriteFailed},
      {"BlacklistCard", [=](std::int32_t f) { return service(f).Blacklist(); }, kOk, kBlockWriteFailed},
      {"CipherCard", [=](std::int32_t f) { return service(f).Cipher(kCipherRoom); }, kOk, kBlockWriteFailed},
      {"DelCard", [=](std::int32_t f) { return service(f).Del(); }, kOk, kBlockWriteFailed},
      {"ClockCard", [=](std::int32_t f) { return service(f).Clock(); }, kOk, kBlockWriteFailed},
      {"FormatDataRegister", [=](std::int32_t f) { return service(f).DataRegister(); }, kOk,
       kBlockWriteFailed},
      {"FormatNewCard",  // argument 3 diversifies the system key only
       [](std::int32_t f) {
         // The result is the same with either flag value, so here only the serial number request
         // shows that the flag was seen. The port is the last argument; the other unused integers
         // hold noise.
         return TOBLIX_EXPORT(FormatNewCard)(kNoise, kNoise, f, kNoise, "A0A1A2A3A4A5", kTransportKey, kNoise,
                                             2, kNoise, kPort);
       },
       kOk, kOk},
      {"ReadMessage",  // argument 3, after the first block
       [](std::int32_t f) {
         std::int32_t number = 0, level = 0;
         char code16[8] = {}, date[16] = {};
         return TOBLIX_EXPORT(ReadMessage)(kPort, 8, f, &number, 0, &level, kTransportKey, code16, 0, date);
       },
       kOk, sim::kStatusAuthFailed},
      {"ReadRecord",
       [](std::int32_t f) {
         std::int32_t word = 0, count = 0, listed = 0, bits = 0, read = 0;
         char code16[8] = {}, rooms[24] = {}, list[64] = {};
         return TOBLIX_EXPORT(ReadRecord)(kPort, 8, f, &word, &count, &listed, &bits, &read, kTransportKey,
                                          code16, rooms, list);
       },
       kOk, sim::kStatusAuthFailed},
  };
}

class DiversifyFlag : public ExportArguments, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(DiversifyFlag, OnlyItsLowByteCounts) {
  const FlagCase& c = GetParam();
  // 0x100 is not zero as a whole number, so a test of the full value would diversify here. 0x101
  // below is not equal to 1, so a comparison with the full value would fail there. Only masking to
  // eight bits passes both.
  EXPECT_EQ(c.call(kPlainFlag), c.plain);
  EXPECT_FALSE(SerialRead()) << "a flag whose low 8 bits are 0 reads no serial number";
  // The plain call has already written to the card, so the second call needs a new one, and a
  // history in which only its own serial number request can appear.
  PrepareCard();
  EXPECT_EQ(c.call(kDiversified), c.diversified);
  EXPECT_TRUE(SerialRead());
}

INSTANTIATE_TEST_SUITE_P(Exports, DiversifyFlag, ::testing::ValuesIn(FlagCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Which exports store their port -----------------------------------------

struct PortCase {
  const char* name;
  std::function<std::int32_t()> call;  // names the encoder's port where it takes one
  std::int32_t result;
  bool stores;  // ReadMIFS then opens the encoder's port
};

std::vector<PortCase> PortCases() {
  // Refused calls are listed with stores set to true: the error result does not undo the change of
  // port, and later calls without a port argument use the new one.
  Guest refused;  // list mode 9: refused after the port is stored
  refused.list_mode = 9;
  Service cipher_refused;
  cipher_refused.level = 4;
  return {
      {"KeyCard", [] { return Guest().Call(); }, kOk, true},
      {"KeyCardRefused", [=] { return refused.Call(); }, kArgumentsRefused, true},
      {"ClearCard", [] { return Service().Clear(); }, kOk, true},
      {"CheckoutCard", [] { return Service().Checkout(); }, kOk, true},
      {"StopCard", [] { return Service().Stop(); }, kOk, true},
      {"BlacklistCard", [] { return Service().Blacklist(); }, kOk, true},
      {"CipherCard", [] { return Service().Cipher(kCipherRoom); }, kOk, true},
      {"CipherCardRefused", [=] { return cipher_refused.Cipher(kCipherRoom); }, kArgumentsRefused, true},
      {"DelCard", [] { return Service().Del(); }, kOk, true},
      {"ClockCard", [] { return Service().Clock(); }, kOk, true},
      {"FormatDataRegister", [] { return Service().DataRegister(); }, kOk, true},
      {"InstallationCard", [] { return Install().Call(); }, kOk, true},
      {"InstallationCard2",
       [] {
         return TOBLIX_EXPORT(InstallationCard2)(
             kPort, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
             nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
       },
       kNotSupported, false},
      {"FormatNewCard",  // the port is its tenth argument
       [] {
         // The unmapped port stands in the other free integer positions, so taking the port from
         // any of those would fail to open.
         return TOBLIX_EXPORT(FormatNewCard)(kUnmappedPort, kUnmappedPort, 0, kUnmappedPort, "A0A1A2A3A4A5",
                                             kTransportKey, kUnmappedPort, 2, kUnmappedPort, kPort);
       },
       kOk, true},
      {"FormatNewCardKeyLength",  // refused before the port is stored
       [] { return TOBLIX_EXPORT(FormatNewCard)(0, 0, 0, 0, "A0A1A2A3A4A5", "FFFFFFFFFFF", 0, 2, 0, kPort); },
       kCardKeyLength, false},
      {"ReadMessage",
       [] {
         std::int32_t number = 0, level = 0;
         char code16[8] = {}, date[16] = {};
         return TOBLIX_EXPORT(ReadMessage)(kPort, 8, 0, &number, 0, &level, kTransportKey, code16, 0, date);
       },
       kOk, true},
      {"ReadRecord",
       [] {
         std::int32_t word = 0, count = 0, listed = 0, bits = 0, read = 0;
         char code16[8] = {}, rooms[24] = {}, list[64] = {};
         return TOBLIX_EXPORT(ReadRecord)(kPort, 8, 0, &word, &count, &listed, &bits, &read, kTransportKey,
                                          code16, rooms, list);
       },
       kOk, true},
      {"GetEquipmentVersion",  // its first argument is not a port: the stored one is used
       [] {
         // The encoder's port is passed, yet the open must fail, because the stored port is still
         // the unmapped one.
         char version[16] = {};
         return TOBLIX_EXPORT(GetEquipmentVersion)(kPort, version);
       },
       kPortOpenFailed, false},
      {"LinkDataRegister",
       [] {
         // The encoder's port is in all ten positions, so storing any of them would make the read
         // that follows succeed.
         return TOBLIX_EXPORT(LinkDataRegister)(kPort, kPort, kPort, kPort, kPort, kPort, kPort, kPort, kPort,
                                                kPort);
       },
       kNotSupported, false},
  };
}

class PortArgument : public ExportArguments, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortArgument, StoredWhereItIsTaken) {
  const PortCase& c = GetParam();
  // The unmapped port must be stored first. Otherwise a port left from earlier could make the
  // final read succeed although the call stored nothing. That read also needs block 1 to remain
  // readable with the transport key after the call.
  StoreUnmappedPort();
  EXPECT_EQ(c.call(), c.result);
  EXPECT_EQ(ReadOnStoredPort(), c.stores ? kOk : kPortOpenFailed);
}

INSTANTIATE_TEST_SUITE_P(Exports, PortArgument, ::testing::ValuesIn(PortCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Raw block access: the block number's low 8 bits, the stored port ------

TEST_F(ExportArguments, RawBlockNumbersUseTheirLowByte) {
  ASSERT_EQ(Service().Clock(), kOk);  // stores the encoder's port
  Server().ClearHistory();
  // 0x305 is 773, beyond the blocks of a 1K card; only its low byte, 5, can name the block.
  ASSERT_EQ(TOBLIX_EXPORT(WriteMIFS)(0x305, kTransportKey, "00112233445566778899AABBCCDDEEFF"), kOk);
  EXPECT_EQ(WrittenBlocks(Server().History()), (std::vector<int>{5}));
  std::array<std::uint8_t, 20> data{};
  // As a 32-bit number -251 is 0xFFFFFF05, so a negative argument must be masked too, not refused.
  // It reads back the block written above.
  ASSERT_EQ(TOBLIX_EXPORT(ReadMIFS)(-251, kTransportKey, data.data()), kOk);  // low byte 5
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[1], 0x11);
  EXPECT_EQ(data[15], 0xFF);
  EXPECT_EQ(BlocksRead(), (std::vector<int>{5}));
}

// A dump must never hold zeros for card data: a reply short of the block
// gives 239 and the host's buffer stays as it was.
TEST_F(ExportArguments, ReadMIFSOfAShortBlockGives239AndLeavesTheBuffer) {
  ASSERT_EQ(Service().Clock(), kOk);  // stores the encoder's port
  const struct {
    // The third member ties each fault to command 0x93, so the requests that come before the block
    // read get normal answers.
    sim::Fault fault;
    std::int32_t expected;
  } cases[] = {{{sim::Fault::Kind::kPayload, 0, 0x93}, 239},
               {{sim::Fault::Kind::kPayload, 2, 0x93}, 239},
               {{sim::Fault::Kind::kShortReply, 15, 0x93}, 239},
               {{sim::Fault::Kind::kShortReply, 16, 0x93}, kOk}};
  for (const auto& c : cases) {
    std::array<std::uint8_t, 20> data{};
    // A filler other than zero tells untouched bytes apart from bytes that were written as zeros.
    data.fill(0xEE);
    Server().QueueFault(c.fault);
    EXPECT_EQ(TOBLIX_EXPORT(ReadMIFS)(1, kTransportKey, data.data()), c.expected) << c.fault.value;
    if (c.expected != kOk) {
      // All 20 bytes are compared, so copying even part of a short reply before the length check
      // would fail. The limit lies between 15 bytes, which give 239, and 16, which are accepted.
      EXPECT_EQ(data, (std::array<std::uint8_t, 20>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                                    0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}))
          << c.fault.value;
    } else {
      // The filler is gone from the last four bytes as well: a successful read writes the whole
      // 20, not just the block.
      EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 16, data.end()), std::vector<std::uint8_t>(4, 0))
          << "the four bytes the reply did not carry read as zeros";
    }
  }
}

}  // namespace
}  // namespace toblix::testing
