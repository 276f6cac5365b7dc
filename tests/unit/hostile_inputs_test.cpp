// Every export under hostile host input: null texts and null outputs, empty
// texts, texts of 10,000 characters, bytes 0x80 to 0xFF, and the extreme
// integers, on ports that map to nothing. Each call returns its code, reads
// nothing past a text's terminator (each text sits in a heap block of exactly
// its size, for AddressSanitizer) and writes nothing past the room its output
// is documented to take (guard bytes follow the room).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "link/link_state.h"
#include "toblix.h"

namespace toblix {
namespace {

// A C text in a heap block of exactly its characters and terminator.
class HostText {
 public:
  // The vector starts zeroed and is one element longer than the text, so the copy leaves the last
  // element as the terminator. "12345" takes 6 bytes, and a read of a seventh leaves the heap
  // block.
  explicit HostText(std::string_view text) : chars_(text.size() + 1) {
    std::copy(text.begin(), text.end(), chars_.begin());
  }
  [[nodiscard]] const char* c_str() const { return chars_.data(); }

 private:
  std::vector<char> chars_;
};

// The name is more than a label in failure messages: some tests compare it to pick the one text
// with a different expected result, such as "10000 9", and the HexToDec test looks up its value by
// it. Rename an entry only together with those comparisons.
struct HostileText {
  const char* name;
  const char* text;  // null stands for the host's null pointer
};

// The hostile texts, built once; a null entry stays null.
const std::vector<HostileText>& HostileTexts() {
  // The texts are static because the list below holds bare pointers into them, and callers keep
  // using those pointers for the rest of the run.
  static const HostText kEmpty("");
  static const HostText kLongDigits(std::string(10000, 'F'));
  static const HostText kLongNines(std::string(10000, '9'));
  // The byte cycles through 0x80 to 0xFF and is never zero, so std::strlen gives the full 10000.
  // As a signed char each of these is negative, which exercises table lookups and character tests
  // in the exports.
  static const HostText kHighBytes([] {
    std::string bytes;
    for (int i = 0; i < 10000; ++i) bytes.push_back(static_cast<char>(0x80 + i % 0x80));
    return bytes;
  }());
  // Five digits leave half a pair at the end, for code that takes hex digits two at a time.
  static const HostText kOddLength("12345");
  static const std::vector<HostileText> kTexts{{"null", nullptr},
                                               {"empty", kEmpty.c_str()},
                                               {"10000 F", kLongDigits.c_str()},
                                               {"10000 9", kLongNines.c_str()},
                                               {"0x80-0xFF", kHighBytes.c_str()},
                                               {"odd length", kOddLength.c_str()}};
  return kTexts;
}

// The low bytes matter as much as the size: INT32_MIN, 0 and 256 have a low byte of zero, while
// -1, 255 and INT32_MAX have 0xFF. Flags that are read from the low byte alone therefore take both
// values.
constexpr std::array<std::int32_t, 6> kExtremes{INT32_MIN, -1, 0, 255, 256, INT32_MAX};

// An output of `room` bytes followed by guard bytes, in one heap block.
class GuardedOutput {
 public:
  // Room and guard get the same fill, so one comparison value serves both checks below. The guard
  // is part of the heap block, so a short overrun shows up in GuardIntact, while one beyond the
  // guard leaves the block.
  explicit GuardedOutput(std::size_t room) : room_(room), bytes_(room + kGuard, kFill) {}
  [[nodiscard]] char* chars() { return bytes_.data(); }
  [[nodiscard]] std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(bytes_.data()); }
  [[nodiscard]] bool GuardIntact() const {
    return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(room_), bytes_.end(),
                       [](char c) { return c == kFill; });
  }
  // This covers the room as well as the guard, so it is the stricter check, for calls that must
  // fail without writing. GuardIntact is for calls that are meant to fill the room.
  [[nodiscard]] bool Untouched() const {
    return std::all_of(bytes_.begin(), bytes_.end(), [](char c) { return c == kFill; });
  }
  // The text the call left, which must end inside the room.
  [[nodiscard]] std::string Text() const {
    // The search ends at the room and not at the block, so a terminator written into the guard
    // does not count. With none found, the expectation fails but the test goes on, and the whole
    // room is returned as the text.
    const auto end = std::find(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(room_), '\0');
    EXPECT_NE(end, bytes_.begin() + static_cast<std::ptrdiff_t>(room_)) << "no terminator inside the room";
    return {bytes_.begin(), end};
  }

 private:
  static constexpr std::size_t kGuard = 32;
  // The cast makes the fill a char like the elements, so the comparisons hold where char is
  // signed. The value is not zero, so an unwritten room cannot pass for a terminated text.
  static constexpr char kFill = static_cast<char>(0xA5);
  std::size_t room_;
  std::vector<char> bytes_;
};

// Ports 1-5, 255, 256 and the largest port number map to nothing; port 6 to
// a path that does not exist; numbers 0 and below never map. Nothing here
// ever reaches a device.
constexpr std::int32_t kUnmappedPort = 3;
constexpr std::int32_t kMissingPathPort = 6;
constexpr std::array<std::int32_t, 6> kPorts{INT32_MIN, -1, 0, kUnmappedPort, kMissingPathPort, INT32_MAX};

class HostileInputs : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The final argument 1 overwrites a mapping
  // already in the environment, so a developer's own TOBLIX_COM3, for example, cannot lead these
  // tests to a real device.
  static void SetUpTestSuite() {
    for (const int port : {1, 2, 3, 4, 5, 255, 256, INT32_MAX}) {
      ::setenv(("TOBLIX_COM" + std::to_string(port)).c_str(), "", 1);
    }
    ::setenv("TOBLIX_COM6", "/nonexistent/toblix-tty", 1);
  }
  // The port number outlives a test, because exports store into the same link object that later
  // calls use. Resetting it before each test keeps the results independent of test order.
  void SetUp() override { CurrentLink().port_number = kUnmappedPort; }
};

TEST_F(HostileInputs, LinkExportsFindNoEncoderAndLeaveTheVersionBufferAlone) {
  struct Scan {
    std::int32_t bound;
    std::int32_t first_port;
  };
  // The bounds run from the lowest integer through 0 up to 6, and the first ports include both
  // ends of the integer range and the port whose path does not exist. Each pair must end in the
  // same code.
  const Scan scans[] = {{INT32_MIN, INT32_MIN}, {-1, 0}, {0, -1}, {1, INT32_MAX},
                        {5, kMissingPathPort},  {6, 2}};
  for (const Scan& scan : scans) {
    // Built anew in each round, so that Untouched judges this call alone.
    GuardedOutput version(11);
    EXPECT_EQ(LinkEncoder(scan.bound, INT32_MIN, INT32_MAX, scan.first_port, -1, 0, 1, version.chars(), 2, 3),
              TOBLIX_NO_ENCODER)
        << scan.bound << " " << scan.first_port;
    EXPECT_TRUE(version.Untouched());
    EXPECT_EQ(CurrentLink().port_number, 1);  // a failed scan ends on port 1
    // The same scan with a null version buffer: the failure code must not depend on having an
    // output.
    EXPECT_EQ(LinkEncoder(scan.bound, 0, 0, scan.first_port, 0, 0, 0, nullptr, 0, 0), TOBLIX_NO_ENCODER);
  }

  for (const std::int32_t port : kPorts) {
    // GetEquipmentVersion is given no port and works on the current link, so the port under test
    // is set there first.
    CurrentLink().port_number = port;
    GuardedOutput version(11);
    EXPECT_EQ(GetEquipmentVersion(INT32_MIN, version.chars()), TOBLIX_PORT_OPEN_FAILED) << port;
    EXPECT_TRUE(version.Untouched());
    EXPECT_EQ(GetEquipmentVersion(0, nullptr), TOBLIX_PORT_OPEN_FAILED);
  }

  // The version text has 16 characters, so 17 bytes is the exact room with its terminator.
  GuardedOutput dll(17);
  EXPECT_EQ(GetDllVersion(dll.chars()), TOBLIX_OK);
  EXPECT_EQ(dll.Text(), "MF1 20.00-090908");
  EXPECT_TRUE(dll.GuardIntact());
  // A null output still counts as success; the text is simply not delivered.
  EXPECT_EQ(GetDllVersion(nullptr), TOBLIX_OK);

  for (const std::int32_t n : kExtremes) {
    EXPECT_EQ(LinkDataRegister(n, n, n, n, n, n, n, n, n, n), TOBLIX_NOT_SUPPORTED);
  }
}

// The open fails before the key, the block number or the data can matter, so every combination
// gives the same code. A changed code here means that an argument check has moved ahead of the
// open.
TEST_F(HostileInputs, RawBlockAccessFailsAtTheOpenAndWritesNoData) {
  for (const auto& key : HostileTexts()) {
    for (const std::int32_t block : kExtremes) {
      // The two ports fail differently, one for want of a mapping and one because the mapped path
      // cannot be opened, and callers must see no difference.
      for (const std::int32_t port : {kUnmappedPort, kMissingPathPort}) {
        CurrentLink().port_number = port;
        GuardedOutput data(20);
        EXPECT_EQ(ReadMIFS(block, key.text, data.bytes()), TOBLIX_PORT_OPEN_FAILED) << key.name;
        EXPECT_TRUE(data.Untouched());
        EXPECT_EQ(ReadMIFS(block, key.text, nullptr), TOBLIX_PORT_OPEN_FAILED);
        for (const auto& text : HostileTexts()) {
          EXPECT_EQ(WriteMIFS(block, key.text, text.text), TOBLIX_PORT_OPEN_FAILED) << key.name << text.name;
        }
      }
    }
  }
}

TEST_F(HostileInputs, FormatNewCardJudgesItsArgumentsBeforeThePort) {
  // The text has 14 characters and trims to 12, so it passes the length check that the hostile
  // texts fail and lets the later checks be reached.
  const HostText card_key(" 0123456789AB\t");
  for (const auto& text : HostileTexts()) {
    for (const std::int32_t n : kExtremes) {
      // No hostile text trims to 12 characters.
      EXPECT_EQ(FormatNewCard(n, n, n, n, text.text, text.text, n, 0, n, kUnmappedPort),
                TOBLIX_CARD_KEY_LENGTH)
          << text.name;
      // Of the extremes only 0 lies within sectors 0 to 39. It passes the range check and gets as
      // far as the card, where the result is a refused key; 255 and -1, for example, stop at the
      // range check.
      const std::int32_t sector_code =
          n >= 0 && n < 40 ? TOBLIX_CARD_KEY_REFUSED : TOBLIX_SECTOR_OUT_OF_RANGE;
      EXPECT_EQ(FormatNewCard(n, n, 0, n, text.text, card_key.c_str(), n, n, n, kUnmappedPort), sector_code)
          << text.name << " sector " << n;
    }
    // A diversified key needs the card serial, which no port gives.
    for (const std::int32_t port : kPorts) {
      // The third argument 1 asks for a diversified key, and sectors 0 to 39 are in range, so the
      // serial read is the first step that can fail.
      EXPECT_EQ(FormatNewCard(0, 0, 1, 0, text.text, card_key.c_str(), 0, 39, 0, port),
                TOBLIX_SERIAL_READ_FAILED)
          << text.name << " port " << port;
    }
  }
}

// A card export with every text argument the same text and every number
// the same number.
using CardCall = std::int32_t (*)(std::int32_t port, std::int32_t n, const char* text);

// One row adapts one export to the common call shape, so a single loop can drive signatures of
// very different lengths.
struct CardExport {
  const char* name;
  CardCall call;
  bool refuses_hostile_rooms;  // reads a room record from the texts whatever the numbers
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// CardCall. A new export needs only a row here, with the port first and n or t in each remaining
// place according to its type.
const CardExport kCardExports[] = {
    {"KeyCard",
     [](std::int32_t port, std::int32_t n, const char* t) {
       return KeyCard(port, n, n, n, t, t, n, t, t, t, t, t, t, n, n, n, n, n, n, n, n, n, n, n, n);
     },
     true},
    {"ClearCard",
     [](std::int32_t port, std::int32_t n, const char* t) {
       return ClearCard(port, n, n, n, t, t, n, t, t, t, n, n, n);
     },
     false},
    {"CheckoutCard",
     [](std::int32_t port, std::int32_t n, const char* t) {
       return CheckoutCard(port, n, n, n, t, t, n, t, t, t, n, n, n);
     },
     false},
    {"StopCard",
     [](std::int32_t port, std::int32_t n, const char* t) {
       return StopCard(port, n, n, n, t, t, n, t, t, t, n, n, n);
     },
     false},
    {"BlacklistCard",
     [](std::int32_t port, std::int32_t n, const char* t) {
       return BlacklistCard(port, n, n, n, t, t, n, t, t, t, n, n, n, n);
     },
     false},
    {"DelCard",
     [](std::int32_t port, std::int32_t n, const char* t) { return DelCard(port, n, n, n, t, t, n, t, t); },
     false},
    {"ClockCard",
     [](std::int32_t port, std::int32_t n, const char* t) {
       return ClockCard(port, n, n, n, t, t, n, t, t, t, n, n);
     },
     false},
    {"FormatDataRegister",
     [](std::int32_t port, std::int32_t n, const char* t) {
       return FormatDataRegister(port, n, n, n, t, t, n, t, t, t, n, n, n, n, n, n);
     },
     false},
};

// What a card export gives on a port that maps to nothing once its image is
// accepted: 223 when the low byte of the diversify flag asks for the card
// serial, else the failed block write.
std::int32_t WriteFailure(std::int32_t diversify) {
  // Only the low byte decides: 256 and INT32_MIN count as no diversifying and give the block write
  // failure, while 255, -1 and INT32_MAX give the serial failure.
  return (diversify & 0xFF) != 0 ? TOBLIX_SERIAL_READ_FAILED : TOBLIX_BLOCK_WRITE_FAILED;
}

TEST_F(HostileInputs, CardExportsRefuseOrFailTheWriteAndStoreTheirPort) {
  for (const CardExport& card : kCardExports) {
    for (const auto& text : HostileTexts()) {
      for (const std::int32_t n : kExtremes) {
        // No hostile text holds a room record of digits but the nines, which
        // list mode 0 takes, and a list mode outside 0-4 is refused.
        const bool room_read = std::string_view(text.name) == "10000 9" && n == 0;
        // Refusal comes before any card access, so it wins over the serial failure. KeyCard with
        // the nines and n = 0 is read and gives the block write failure; with n = 255 the same
        // text is refused.
        const std::int32_t expected =
            card.refuses_hostile_rooms && !room_read ? TOBLIX_ARGUMENTS_REFUSED : WriteFailure(n);
        EXPECT_EQ(card.call(kUnmappedPort, n, text.text), expected)
            << card.name << " " << text.name << " " << n;
        // This also holds in the refused cases, so the port is stored before the arguments are
        // judged. The second call then shows that the next port replaces it.
        EXPECT_EQ(CurrentLink().port_number, kUnmappedPort);
        EXPECT_EQ(card.call(kMissingPathPort, n, text.text), expected) << card.name << " " << text.name;
        EXPECT_EQ(CurrentLink().port_number, kMissingPathPort);
      }
    }
  }
}

TEST_F(HostileInputs, CipherCardReadsARoomRecordOnlyForTheLevelsThatTakeOne) {
  // Unlike the hostile texts other than the nines, this record can be read, so a refusal with it
  // is due to the level alone.
  const HostText room("01020300405");
  for (const auto& text : HostileTexts()) {
    for (const std::int32_t diversify : {0, 1}) {
      // Only the room text and the level vary between calls; fixing the rest ties each expected
      // code to those two.
      const auto call = [&](const char* rooms, std::int32_t level) {
        return CipherCard(kUnmappedPort, INT32_MIN, INT32_MAX, diversify, text.text, text.text, -1, text.text,
                          rooms, text.text, text.text, level);
      };
      // Level 0 gets past the hostile room text, even null, to the card access; level 1 with the
      // same text is refused below unless the text is digits.
      EXPECT_EQ(call(text.text, 0), WriteFailure(diversify)) << text.name;
      EXPECT_EQ(call(room.c_str(), 1), WriteFailure(diversify)) << text.name;
      const bool digits = std::string_view(text.name) == "10000 9";
      EXPECT_EQ(call(text.text, 1), digits ? WriteFailure(diversify) : TOBLIX_ARGUMENTS_REFUSED) << text.name;
      // These levels are refused although the room record is readable, and with diversify 1 too,
      // so the level is judged before the serial is asked for.
      for (const std::int32_t level : {INT32_MIN, -1, 4, 9, 14, INT32_MAX}) {
        EXPECT_EQ(call(room.c_str(), level), TOBLIX_ARGUMENTS_REFUSED) << text.name << " level " << level;
      }
    }
  }
}

TEST_F(HostileInputs, InstallationCardsFailAtTheFirstBlockOrDoNothing) {
  for (const auto& h : HostileTexts()) {
    const char* t = h.text;
    for (const std::int32_t n : kExtremes) {
      // The result is the failed open for every n, even where the low byte of n is not zero. The
      // card exports above would report a failed serial read for such a value.
      EXPECT_EQ(InstallationCard(kUnmappedPort, n, n, t, t, n, t, t, t, t, t, t, t, t, t, t, n, n, n, n, n, n,
                                 n, n, n, n, n, n, n, n, n, n, n, n),
                TOBLIX_PORT_OPEN_FAILED)
          << h.name << " " << n;
      EXPECT_EQ(InstallationCard2(n, n, n, t, t, n, t, t, t, t, t, t, t, t, t, t, n, n, n, n, n, n, n, n, n,
                                  n, n, n, n, n, n, n, n, n),
                TOBLIX_NOT_SUPPORTED);
    }
  }
}

TEST_F(HostileInputs, CardReadersWriteNothingWhenTheFirstReadFails) {
  for (const auto& key : HostileTexts()) {
    for (const std::int32_t n : kExtremes) {
      // The rooms of 4 bytes hold one std::int32_t each. The casts below rely on the room starting
      // at the front of its heap block, which is aligned for such integers; a guard placed before
      // the room would break that.
      GuardedOutput number(4), level(4), code16(5), date(10);
      // The third argument decides which step fails first: a low byte other than zero asks for the
      // serial, and otherwise the block read fails at the open.
      EXPECT_EQ(ReadMessage(kUnmappedPort, n, n, reinterpret_cast<std::int32_t*>(number.bytes()), n,
                            reinterpret_cast<std::int32_t*>(level.bytes()), key.text, code16.chars(), n,
                            date.chars()),
                (n & 0xFF) != 0 ? TOBLIX_SERIAL_READ_FAILED : TOBLIX_PORT_OPEN_FAILED)
          << key.name << " " << n;
      for (const auto* out : {&number, &level, &code16, &date}) EXPECT_TRUE(out->Untouched());
      // With 0 as the third argument no serial is wanted, so the open fails for every n, and null
      // outputs change nothing.
      EXPECT_EQ(ReadMessage(kMissingPathPort, n, 0, nullptr, n, nullptr, key.text, nullptr, n, nullptr),
                TOBLIX_PORT_OPEN_FAILED);

      // GuardedOutput has no default constructor, so each element is spelled out.
      std::array<GuardedOutput, 5> words{GuardedOutput(4), GuardedOutput(4), GuardedOutput(4),
                                         GuardedOutput(4), GuardedOutput(4)};
      GuardedOutput record_code16(5), room_count(17), list(19 + 30);
      const auto word = [&words](std::size_t i) { return reinterpret_cast<std::int32_t*>(words[i].bytes()); };
      EXPECT_EQ(ReadRecord(kUnmappedPort, n, n, word(0), word(1), word(2), word(3), word(4), key.text,
                           record_code16.chars(), room_count.chars(), list.chars()),
                (n & 0xFF) != 0 ? TOBLIX_SERIAL_READ_FAILED : TOBLIX_PORT_OPEN_FAILED)
          << key.name << " " << n;
      for (const auto& out : words) EXPECT_TRUE(out.Untouched());
      for (const auto* out : {&record_code16, &room_count, &list}) EXPECT_TRUE(out->Untouched());
      EXPECT_EQ(ReadRecord(kMissingPathPort, n, 0, nullptr, nullptr, nullptr, nullptr, nullptr, key.text,
                           nullptr, nullptr, nullptr),
                TOBLIX_PORT_OPEN_FAILED);
    }
  }
}

TEST_F(HostileInputs, XorssWritesExactlyItsResultAndTheTerminator) {
  for (const auto& first : HostileTexts()) {
    for (const auto& second : HostileTexts()) {
      // Null counts as an empty text, and std::strlen must not be given null.
      const std::size_t length = first.text == nullptr ? 0 : std::strlen(first.text);
      // The result has as many digits as the first text, rounded up to even and at least 8; the
      // second text has no say. "12345" rounds to 6 and becomes 8, null gives 8, and 10000
      // characters stay 10000.
      const std::size_t digits = std::max<std::size_t>(8, (length + 1) / 2 * 2);
      GuardedOutput out(digits + 1);
      EXPECT_EQ(XORSS(first.text, second.text, out.chars()), TOBLIX_OK);
      const std::string result = out.Text();
      EXPECT_EQ(result.size(), digits) << first.name << " " << second.name;
      EXPECT_TRUE(std::all_of(result.begin(), result.end(),
                              [](char c) { return std::isxdigit(c) && !std::islower(c); }));
      EXPECT_TRUE(out.GuardIntact());
      EXPECT_EQ(XORSS(first.text, second.text, nullptr), TOBLIX_OK);
    }
  }
}

TEST_F(HostileInputs, XorDataCheckWritesThreeBytesOverItsInput) {
  EXPECT_EQ(XORDataCheck(nullptr), TOBLIX_OK);
  for (const auto& h : HostileTexts()) {
    if (h.text == nullptr) continue;
    // The export overwrites its argument, so it gets a writable copy and the shared texts stay as
    // they are for other tests.
    const std::string_view text(h.text);
    // The host's buffer: the text and its terminator, three bytes at least.
    GuardedOutput buffer(std::max<std::size_t>(3, text.size() + 1));
    std::copy(text.begin(), text.end(), buffer.chars());
    buffer.chars()[text.size()] = '\0';
    EXPECT_EQ(XORDataCheck(buffer.chars()), TOBLIX_OK);
    const std::string check = buffer.Text();
    EXPECT_EQ(check.size(), 2U) << h.name;
    // Of the hostile texts only the empty one is this short; it has too little to check and gets
    // "-1".
    if (text.size() < 4) {
      EXPECT_EQ(check, "-1");
    }
    EXPECT_TRUE(buffer.GuardIntact());
  }
}

TEST_F(HostileInputs, HexToDecAndNumberAndTakeAnything) {
  const struct {
    const char* name;
    std::int32_t value;
  } expected[] = {{"null", 0},     {"empty", 0},     {"10000 F", -1},
                  {"10000 9", -1}, {"0x80-0xFF", 0}, {"odd length", 0x12345}};
  for (const auto& h : HostileTexts()) {
    const auto* entry = std::find_if(std::begin(expected), std::end(expected),
                                     [&h](const auto& e) { return std::string_view(e.name) == h.name; });
    // A hostile text added without an expected value stops the test here, before the end pointer
    // is dereferenced.
    ASSERT_NE(entry, std::end(expected)) << h.name;
    EXPECT_EQ(HexToDec(h.text), entry->value) << h.name;
  }
  for (const std::int32_t a : kExtremes) {
    for (const std::int32_t b : kExtremes) EXPECT_EQ(NumberAnd(a, b), a & b);
  }
}

TEST_F(HostileInputs, CalCryptionRefusesLongTextsAndKeepsToThirteenBytes) {
  // The heap block ends right after the twelfth byte, so AddressSanitizer would report a read of a
  // thirteenth.
  std::vector<std::uint8_t> data(12, 0xFF);  // exactly the 12 bytes read
  for (const auto& h : HostileTexts()) {
    const std::size_t length = h.text == nullptr ? 0 : std::strlen(h.text);
    // The casts give both list elements one type, which the braced list needs for its own type to
    // be deduced.
    for (const std::uint8_t* bytes :
         {static_cast<const std::uint8_t*>(data.data()), static_cast<const std::uint8_t*>(nullptr)}) {
      GuardedOutput out(13);
      const std::int32_t result = CalCryption(h.text, out.chars(), bytes);
      EXPECT_TRUE(out.GuardIntact());
      // A text of more than 12 characters still gets a terminator in the first byte, so the host
      // reads an empty text and not stale bytes. Null and empty texts are accepted and give a full
      // code of 12 characters.
      if (length > 12) {
        EXPECT_EQ(result, TOBLIX_TEXT_TOO_LONG) << h.name;
        EXPECT_EQ(out.Text(), "");
      } else {
        EXPECT_EQ(result, TOBLIX_OK) << h.name;
        const std::string code = out.Text();
        EXPECT_EQ(code.size(), 12U);
        EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return std::isalnum(c) != 0; }));
      }
      EXPECT_EQ(CalCryption(h.text, nullptr, bytes), length > 12 ? TOBLIX_TEXT_TOO_LONG : TOBLIX_OK);
    }
  }
}

TEST_F(HostileInputs, AppendTexRefusesNamesNoFileCanHave) {
  for (const auto& h : HostileTexts()) {
    // A string_view must not be built from a null pointer, so null becomes an empty view first.
    const std::string_view name = h.text == nullptr ? std::string_view() : h.text;
    // Null, empty or longer than any file name: nothing can be created.
    if (!name.empty() && name.size() < 256) continue;
    for (const auto& text : HostileTexts()) {
      EXPECT_EQ(AppendTex(h.text, text.text), TOBLIX_APPEND_FAILED) << h.name << " " << text.name;
    }
  }

  std::string path = ::testing::TempDir() + "toblix-hostile-XXXXXX";
  // The call replaces the six X characters in place, hence the writable data(), and creates the
  // file. Only the name is needed afterwards, so the descriptor is closed.
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The sum comes to 30005: three texts of 10000 characters and one of 5, with nothing for null
  // and empty, which still succeed.
  std::size_t appended = 0;
  for (const auto& text : HostileTexts()) {
    EXPECT_EQ(AppendTex(path.c_str(), text.text), TOBLIX_OK) << text.name;
    appended += text.text == nullptr ? 0 : std::strlen(text.text);
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 0, SEEK_END);
  // An exact match means that no line end or terminator is added between the texts.
  EXPECT_EQ(static_cast<std::size_t>(std::ftell(file)), appended);
  std::fclose(file);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace toblix
