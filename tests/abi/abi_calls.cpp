/*
 * Builds the table of calls that drives every listed export through a raw symbol pointer and
 * checks return codes, output texts and the bytes just past them. The entries share one simulated
 * card and run in table order, so several depend on what an earlier one left there: a format
 * changes a key, a write supplies the data of the next read. The card-writing entries are checked
 * by reading the card back through another export of the same library, which must therefore be
 * loaded already.
 */
#include "abi/abi_calls.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "simulator.h"
#include "toblix.h"

namespace toblix::testing {
namespace {

// Opens the sectors from block 8 on and block 62. Block 4 is opened with A0A1A2A3A4A5 after
// FormatNewCard.
constexpr const char* kCardKey = "FFFFFFFFFFFF";  // the simulated card's transport key

// Another export of the loaded library, to check what a call did.
template <typename F>
F* Export(const char* name) {
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so the lookup reaches the
  // same instance, with the same state, as the call under test.
  void* library = ::dlopen(TOBLIX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void* symbol = library != nullptr ? ::dlsym(library, name) : nullptr;
  // Drops only the reference taken above. The symbol stays valid because the test keeps its own
  // handle open while the entries run.
  if (library != nullptr) ::dlclose(library);
  return reinterpret_cast<F*>(symbol);
}

// decltype takes the type from the prototype without referring to the function itself, so the call
// goes through the looked-up pointer alone.
decltype(ReadRecord)* ReadRecordFunction() {
  return Export<decltype(ReadRecord)>("ReadRecord");
}

// The card number ReadMessage finds on the card image from block 8; -1 when the read fails.
std::int32_t ReadBackCardNumber() {
  // Starting at -1 tells a number that was never stored from a real one, including the 0 that
  // DelCard writes.
  std::int32_t card_number = -1, level = -1;
  char code16[8] = {}, date[16] = {};
  auto* read = Export<decltype(ReadMessage)>("ReadMessage");
  if (read == nullptr || read(kAbiPort, 8, 0, &card_number, 0, &level, kCardKey, code16, 0, date) != 0)
    return -1;
  return card_number;
}

// Twenty bytes is the room ReadMIFS needs, more than the 16 of a block; the ReadMIFS entry checks
// that it stops there.
std::array<std::uint8_t, 20> ReadRaw(std::int32_t block) {
  std::array<std::uint8_t, 20> data{};
  auto* read = Export<decltype(ReadMIFS)>("ReadMIFS");
  // A missing export counts as -1 and fails here. The expectation does not stop the test, so the
  // caller then sees the zeros.
  EXPECT_EQ(read != nullptr ? read(block, kCardKey, data.data()) : -1, 0);
  return data;
}

}  // namespace

// The table is built on the first call and shared afterwards. Its order matters: keep
// FormatNewCard before WriteMIFS and ReadMIFS, and FormatDataRegister before ReadMessage and
// ReadRecord.
const std::vector<AbiCall>& AbiCalls() {
  static const std::vector<AbiCall> calls = {
      {"LinkEncoder", 10,
       [](void* f) {
         char version[16] = {};
         // Port 6 comes first and is not mapped; port 5 is. The result must be the port where the
         // encoder answered.
         EXPECT_EQ(As<decltype(LinkEncoder)>(f)(kAbiPort + 1, 0, 0, kAbiPort, 0, 0, 0, version, 0, 0),
                   kAbiPort);
         EXPECT_STREQ(version, "57EN1.01");
       }},
      {"LinkDataRegister", 10,
       [](void* f) { EXPECT_EQ(As<decltype(LinkDataRegister)>(f)(1, 2, 3, 4, 5, 6, 7, 8, 9, 10), 121); }},
      {"GetEquipmentVersion", 2,
       [](void* f) {
         char version[16] = {};
         EXPECT_EQ(As<decltype(GetEquipmentVersion)>(f)(0, version), 0);
         EXPECT_STREQ(version, "57EN1.01");
       }},
      {"GetDllVersion", 1,
       [](void* f) {
         char version[32];
         // The filler shows stray writes. The text has 16 characters and its terminator sits at
         // index 16, so index 17 is the first byte that must keep 0x55.
         std::memset(version, 0x55, sizeof version);
         EXPECT_EQ(As<decltype(GetDllVersion)>(f)(version), 0);
         EXPECT_STREQ(version, "MF1 20.00-090908");
         EXPECT_EQ(version[17], 0x55) << "written past the text";
       }},
      {"FormatNewCard", 10,
       [](void* f) {
         EXPECT_EQ(
             As<decltype(FormatNewCard)>(f)(0, 0, 0, 0, "A0A1A2A3A4A5", "FFFFFFFFFFFF", 0, 1, 0, kAbiPort),
             0);
         // The same call again gives 103 because the first one changed the card: from here on
         // block 4 opens with A0A1A2A3A4A5.
         EXPECT_EQ(
             As<decltype(FormatNewCard)>(f)(0, 0, 0, 0, "A0A1A2A3A4A5", "FFFFFFFFFFFF", 0, 1, 0, kAbiPort),
             103);
       }},
      {"WriteMIFS", 3,
       [](void* f) {
         // The 32 digits are the 16 bytes of block 4, from 0x00 to 0xFF. The next entry reads
         // these two ends back.
         EXPECT_EQ(As<decltype(WriteMIFS)>(f)(4, "A0A1A2A3A4A5", "00112233445566778899AABBCCDDEEFF"), 0);
       }},
      {"ReadMIFS", 3,
       [](void* f) {
         // Four bytes more than the call may fill, so an overrun lands in the filler and not on
         // the stack.
         std::uint8_t data[24];
         std::memset(data, 0x55, sizeof data);
         EXPECT_EQ(As<decltype(ReadMIFS)>(f)(4, "A0A1A2A3A4A5", data), 0);
         EXPECT_EQ(data[0], 0x00);
         EXPECT_EQ(data[15], 0xFF);
         EXPECT_EQ(data[20], 0x55) << "written past the 20 bytes";
       }},
      // Each card export writes its image from block 8 with the transport key;
      // ReadMessage (last of them) reads the card back.
      {"KeyCard", 25,
       [](void* f) {
         EXPECT_EQ(
             As<decltype(KeyCard)>(f)(kAbiPort, 1001, 8, 0, kCardKey, "1A2B", 0, "ABCDEF12", "00010200305",
                                      "", "", "09-12-31", "14:30:58", 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7),
             0);
         // Each card entry writes a number of its own, 1001 here and 1002 next, so an image left
         // by an earlier entry cannot pass for this one.
         EXPECT_EQ(ReadBackCardNumber(), 1001);
         EXPECT_EQ(
             As<decltype(KeyCard)>(f)(kAbiPort, 1001, 8, 0, kCardKey, "1A2B", 0, "ABCDEF12", "00010200305",
                                      "", "", "09-12-31", "14:30:58", 2, 0, 9, 1, 0, 0, 0, 0, 0, 0, 0, 7),
             101)
             << "list mode 9 is refused";
       }},
      {"ClearCard", 13,
       [](void* f) {
         EXPECT_EQ(As<decltype(ClearCard)>(f)(kAbiPort, 1002, 8, 0, kCardKey, "1A2B", 0, "ABCDEF12",
                                              "09-12-31", "14:30:58", 1, 0, 0),
                   0);
         EXPECT_EQ(ReadBackCardNumber(), 1002);
       }},
      {"CheckoutCard", 13,
       [](void* f) {
         EXPECT_EQ(As<decltype(CheckoutCard)>(f)(kAbiPort, 1003, 8, 0, kCardKey, "1A2B", 0, "ABCDEF12",
                                                 "09-12-31", "14:30:58", 1, 0, 0),
                   0);
         EXPECT_EQ(ReadBackCardNumber(), 1003);
       }},
      {"StopCard", 13,
       [](void* f) {
         EXPECT_EQ(As<decltype(StopCard)>(f)(kAbiPort, 1004, 8, 0, kCardKey, "1A2B", 0, "ABCDEF12",
                                             "09-12-31", "14:30:58", 1, 0, 5),
                   0);
         EXPECT_EQ(ReadBackCardNumber(), 1004);
       }},
      {"BlacklistCard", 14,
       [](void* f) {
         EXPECT_EQ(As<decltype(BlacklistCard)>(f)(kAbiPort, 1005, 8, 0, kCardKey, "1A2B", 0, "ABCDEF12",
                                                  "09-12-31", "14:30:58", 1, 0, 77, 1),
                   0);
         EXPECT_EQ(ReadBackCardNumber(), 1005);
       }},
      {"CipherCard", 12,
       [](void* f) {
         EXPECT_EQ(As<decltype(CipherCard)>(f)(kAbiPort, 1006, 8, 0, kCardKey, "1A2B", 0, "ABCDEF12",
                                               "00010200305", "09-12-31", "14:30:58", 1),
                   0);
         EXPECT_EQ(ReadBackCardNumber(), 1006);
       }},
      {"DelCard", 9,
       [](void* f) {
         EXPECT_EQ(As<decltype(DelCard)>(f)(kAbiPort, 0, 8, 0, kCardKey, "1A2B", 0, "09-12-31", "14:30:58"),
                   0);
         // Zero is the number passed in. A failed read would give -1, and the previous entry left
         // 1006.
         EXPECT_EQ(ReadBackCardNumber(), 0);
       }},
      {"ClockCard", 12,
       [](void* f) {
         EXPECT_EQ(As<decltype(ClockCard)>(f)(kAbiPort, 1008, 8, 0, kCardKey, "1A2B", 0, "ABCDEF12",
                                              "09-12-31", "14:30:58", 1, 0),
                   0);
         EXPECT_EQ(ReadBackCardNumber(), 1008);
       }},
      {"InstallationCard", 34,
       [](void* f) {
         EXPECT_EQ(As<decltype(InstallationCard)>(f)(
                       kAbiPort, 0x5A, 0, kCardKey, "0102030405", 0, "01", "02", "03", "04", "05", "06", "07",
                       "08", "09-12-31", "14:30:58", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                   0);
         // Byte 38 is 2 * 16 + 6, so it is byte 6 of the image's third block, and the image starts
         // at block 60. It leaves the data at block 8 alone.
         EXPECT_EQ(ReadRaw(62)[6], 0x5A) << "argument 2 is byte 38 of the image, in block 62";
       }},
      {"InstallationCard2", 34,
       [](void* f) {
         // Expected to return 121, as LinkDataRegister does, so there is nothing to read back from
         // the card.
         EXPECT_EQ(As<decltype(InstallationCard2)>(f)(kAbiPort, 1, 0, kCardKey, "", 0, "", "", "", "", "", "",
                                                      "", "", "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0),
                   121);
       }},
      {"FormatDataRegister", 16,
       [](void* f) {
         EXPECT_EQ(As<decltype(FormatDataRegister)>(f)(kAbiPort, 1009, 8, 0, kCardKey, "1A2B", 0, "ABCDEF12",
                                                       "", "", 1, 0, 0, 0, 0, 0),
                   0);
         // The outputs start at -1, so the count of 0 checked below must have been stored by the
         // call.
         std::int32_t info_word = -1, count = -1, listed = -1, status_bits = -1, info_read = -1;
         char code16[8] = {}, rooms[24] = {}, list[64] = {};
         EXPECT_EQ(ReadRecordFunction()(kAbiPort, 8, 0, &info_word, &count, &listed, &status_bits, &info_read,
                                        kCardKey, code16, rooms, list),
                   0);
         EXPECT_EQ(count, 0) << "no lock has logged anything yet";
       }},
      {"ReadMessage", 10,
       [](void* f) {
         std::int32_t card_number = -1, level = -1;
         char code16[8] = {}, date[16] = {};
         EXPECT_EQ(
             As<decltype(ReadMessage)>(f)(kAbiPort, 8, 0, &card_number, 0, &level, kCardKey, code16, 0, date),
             0);
         // This is the number FormatDataRegister wrote, the last write to block 8 before this
         // entry.
         EXPECT_EQ(card_number, 1009);
         // The code went in as "1A2B" and comes back in lower case.
         EXPECT_STREQ(code16, "1a2b");
       }},
      {"ReadRecord", 12,
       [](void* f) {
         std::int32_t info_word = -1, count = -1, listed = -1, status_bits = -1, info_read = -1;
         char code16[8] = {}, rooms[24] = {}, list[64] = {};
         EXPECT_EQ(As<decltype(ReadRecord)>(f)(kAbiPort, 8, 0, &info_word, &count, &listed, &status_bits,
                                               &info_read, kCardKey, code16, rooms, list),
                   0);
         EXPECT_EQ(count, 0);
         // Blocks count from 0, so the last one of a 1K card is 63.
         EXPECT_EQ(As<decltype(ReadRecord)>(f)(kAbiPort, 64, 0, &info_word, &count, &listed, &status_bits,
                                               &info_read, kCardKey, code16, rooms, list),
                   sim::kStatusBlockRefused)
             << "a 1K card has no block 64";
       }},
      {"XORSS", 3,
       [](void* f) {
         char out[16];
         std::memset(out, 0x55, sizeof out);
         EXPECT_EQ(As<decltype(XORSS)>(f)("1", "2", out), 0);
         // Padded to 8 digits, 1 XOR 2 is 00000003, and with 5A3C96E1 that gives 5A3C96E2.
         EXPECT_STREQ(out, "5A3C96E2");
         EXPECT_EQ(out[9], 0x55) << "written past the result";
         EXPECT_EQ(As<decltype(XORSS)>(f)("1234567890", nullptr, out), 0);
         // The first four pairs XOR with the constant alone: 12 with 5A gives 48. The fifth pair,
         // 90, has no partner on either pass; missing bits differ from any bit, so it becomes FF
         // and stays FF.
         EXPECT_STREQ(out, "4808C099FF");
         EXPECT_EQ(out[11], 0x55) << "written past the result";
         EXPECT_EQ(As<decltype(XORSS)>(f)("1", "2", nullptr), 0);
       }},
      {"XORDataCheck", 1,
       [](void* f) {
         // The check replaces the text in place: two digits and a terminator use indexes 0 to 2,
         // so the '4' at index 3 must survive.
         char text[8] = {'1', '2', '3', '4', '\0', 0x55, 0x55, 0x55};
         EXPECT_EQ(As<decltype(XORDataCheck)>(f)(text), 0);
         // AC XOR 12 is BE, and BE XOR 34 is 8A.
         EXPECT_STREQ(text, "8A");
         EXPECT_EQ(text[3], '4') << "written past the check";
         // Three characters are one short of the minimum, and "-1" with its terminator fits in
         // their room.
         char short_text[4] = "123";
         EXPECT_EQ(As<decltype(XORDataCheck)>(f)(short_text), 0);
         EXPECT_STREQ(short_text, "-1");
         EXPECT_EQ(As<decltype(XORDataCheck)>(f)(nullptr), 0);
       }},
      {"HexToDec", 1,
       [](void* f) {
         EXPECT_EQ(As<decltype(HexToDec)>(f)("1a"), 26);
         // All 32 bits are set, which reads as -1 in the signed result.
         EXPECT_EQ(As<decltype(HexToDec)>(f)("FFFFFFFF"), -1);
         EXPECT_EQ(As<decltype(HexToDec)>(f)(nullptr), 0);
       }},
      {"NumberAnd", 2,
       [](void* f) {
         EXPECT_EQ(As<decltype(NumberAnd)>(f)(12, 10), 8);
         // -1 has every bit set, so the other operand comes back unchanged.
         EXPECT_EQ(As<decltype(NumberAnd)>(f)(-1, 0x12345678), 0x12345678);
       }},
      {"CalCryption", 3,
       [](void* f) {
         const std::uint8_t zeros[12] = {};
         char out[16];
         std::memset(out, 0x55, sizeof out);
         EXPECT_EQ(As<decltype(CalCryption)>(f)("", out, zeros), 0);
         EXPECT_STREQ(out, "OEa0OEa0OEa0");
         // Twelve characters and the terminator fill indexes 0 to 12.
         EXPECT_EQ(out[13], 0x55) << "written past the code";
         std::memset(out, 0x55, sizeof out);
         EXPECT_EQ(As<decltype(CalCryption)>(f)(nullptr, out, nullptr), 0)
             << "no data reads as 12 zero bytes";
         EXPECT_STREQ(out, "OEa0OEa0OEa0");
         std::memset(out, 0x55, sizeof out);
         // The text has 13 characters, one more than a code takes in. It is refused, not cut, and
         // the output becomes an empty text.
         EXPECT_EQ(As<decltype(CalCryption)>(f)("thirteen char", out, zeros), 302);
         EXPECT_STREQ(out, "");
         EXPECT_EQ(out[1], 0x55) << "written past the empty text";
         EXPECT_EQ(As<decltype(CalCryption)>(f)("", nullptr, zeros), 0);
       }},
      {"AppendTex", 2,
       [](void* f) {
         // The process id keeps test runs that share the temporary directory apart.
         const std::string path = ::testing::TempDir() + "toblix-abi-append-" + std::to_string(::getpid());
         // A file left behind would be appended to and spoil the expected content.
         std::remove(path.c_str());
         EXPECT_EQ(As<decltype(AppendTex)>(f)(path.c_str(), "ab"), 0);
         EXPECT_EQ(As<decltype(AppendTex)>(f)(path.c_str(), "cd"), 0);
         char content[8] = {};
         if (FILE* file = std::fopen(path.c_str(), "rb")) {
           // Reading at most 7 of the 8 bytes leaves a terminator for the comparison. Exactly 4
           // shows that neither call added a terminator or line break.
           EXPECT_EQ(std::fread(content, 1, sizeof content - 1, file), 4U);
           std::fclose(file);
         }
         EXPECT_STREQ(content, "abcd");
         std::remove(path.c_str());
         // A directory cannot be opened for writing, and the error is not ENOENT, so no creation
         // is tried.
         EXPECT_EQ(As<decltype(AppendTex)>(f)(::testing::TempDir().c_str(), "x"), 301) << "a directory";
         EXPECT_EQ(As<decltype(AppendTex)>(f)(nullptr, "x"), 301);
       }},
  };
  return calls;
}

}  // namespace toblix::testing
