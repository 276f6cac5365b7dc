#include <gtest/gtest.h>

#include <random>

#include "keys/rekey.h"
#include "keys/sector_key.h"
#include "utils/c_scan.h"

namespace toblix {
namespace {

struct HexKeyCase {
  const char* text;
  SectorKey bytes;
};

TEST(ParseHexKey, TwoDigitsPerByteFirstPairFirst) {
  const HexKeyCase cases[] = {
      {"A0A1A2A3A4A5", {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
      {"a0a1a2a3a4a5", {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
      {"FFFFFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"1234", {0x12, 0x34, 0, 0, 0, 0}},  // shorter texts continue with '0'
      {"123", {0x12, 0x30, 0, 0, 0, 0}},
      {"", {0, 0, 0, 0, 0, 0}},
      {"0102030405060708", {1, 2, 3, 4, 5, 6}},  // characters beyond 12 are ignored
      {" 1 2 3 4 5 6", {1, 2, 3, 4, 5, 6}},      // a leading blank of a pair is skipped
      {"1G2G3G4G5G6G", {1, 2, 3, 4, 5, 6}},      // reading stops at a non-digit
  };
  for (const auto& c : cases) {
    SectorKey key{};
    // The last argument is the number of digits to take, two for each byte of the output. For
    // "123" the second pair is '3' followed by a filled-in '0', which gives 0x30.
    ParseHexKey(c.text, key, 12);
    EXPECT_EQ(key, c.bytes) << c.text;
  }
}

TEST(ParseHexKey, BlockDataTakes32Digits) {
  std::array<std::uint8_t, 16> data{};
  // The text has 36 digits, so the last four, 0102, must be dropped and not written past the 16
  // bytes.
  ParseHexKey("00112233445566778899AABBCCDDEEFF0102", data, 32);
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[9], 0x99);
  EXPECT_EQ(data[15], 0xFF);
  // The array still holds the first result, so this shows that a short text overwrites all 16
  // bytes and not only those it has digits for.
  ParseHexKey("0", data, 32);
  EXPECT_EQ(data, (std::array<std::uint8_t, 16>{}));
}

TEST(ScrambleKey, ReversesBitsThenBytesBeforeMaskAndAddend) {
  SectorKey key{0x01, 0x12, 0x00, 0x00, 0x5A, 0xFF};
  ScrambleKey(key);
  // Bit reversal turns 0x01 into 0x80 and 0x12 into 0x48; byte 0 lands in 5.
  const SectorKey reversed{0xFF, 0x5A, 0x00, 0x00, 0x48, 0x80};
  for (std::size_t i = 0; i < 6; ++i) {
    // The sum is worked out as int, and the cast keeps its low 8 bits, as byte arithmetic in the
    // key does.
    EXPECT_EQ(key[i], static_cast<std::uint8_t>((reversed[i] ^ kScrambleMask[i]) + kScrambleAddend[i])) << i;
  }
}

// The constants are shared with the encoder's firmware and the locks: the
// bytes a request carries are pinned here, not worked out with the code.
TEST(ScrambleKey, TheBytesRequestsCarry) {
  const struct {
    SectorKey plain, scrambled;
  } cases[] = {{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xBC, 0x67, 0xB6, 0x24, 0xE9, 0x69}},
               {{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}, {0x16, 0x11, 0xA0, 0xDA, 0xAF, 0x3F}},
               {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x71, 0xEE, 0xE3, 0x9D, 0x34, 0x3C}}};
  for (const auto& c : cases) {
    SectorKey key = c.plain;
    ScrambleKey(key);
    EXPECT_EQ(key, c.scrambled);
    UnscrambleKey(key);
    EXPECT_EQ(key, c.plain);
  }
}

TEST(DiversifyKey, OneKnownSerialNumber) {
  const CardSerial serial{0xA1, 0xB2, 0xC3, 0xD4, 0x04};
  // Serial byte 0, 0xA1, masked with 0xD6 is 0x80, and XORed with 0xFF it becomes 0x7F in key byte
  // 3. The bits taken out of the four bytes form 0xB08: 0x0B and 0x08 XORed with 0xFF give the
  // last two bytes, 0xF4 and 0xF7.
  EXPECT_EQ(DiversifyKey({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, serial),
            (SectorKey{0x2B, 0x3D, 0x6D, 0x7F, 0xF4, 0xF7}));
}

TEST(ConsistentAccessBytes, EachHalfBesideItsInvertedCopy) {
  const struct {
    std::uint8_t b6, b7, b8;
    bool consistent;
  } cases[] = {
      {0xFF, 0x07, 0x80, true},                              // transport configuration
      {0x78, 0x77, 0x88, true},                              // key B writes the trailer
      {0x08, 0x77, 0x8F, true},                              // every data block read-only
      {0x00, 0x00, 0x00, false},                             // what a short reply reads as
      {0xFE, 0x07, 0x80, false},                             // byte 6 low half against byte 7 high half
      {0xFF, 0x17, 0x80, false}, {0x7F, 0x07, 0x80, false},  // byte 6 high half against byte 8 low half
      {0xFF, 0x07, 0x81, false}, {0xFF, 0x06, 0x80, false},  // byte 7 low half against byte 8 high half
      {0xFF, 0x07, 0x90, false},
  };
  for (const auto& c : cases) {
    // Each pair of halves must be complementary. For 0xFF, 0x07, 0x80: F against 0, F against 0,
    // and 7 against 8. Changing the last byte to 0x81 breaks only the second pair.
    EXPECT_EQ(ConsistentAccessBytes(c.b6, c.b7, c.b8), c.consistent)
        << std::hex << int{c.b6} << " " << int{c.b7} << " " << int{c.b8};
  }
}

TEST(ScrambleKey, UnscrambleUndoesItForRandomKeys) {
  // The fixed seed repeats the same keys in every run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    SectorKey key{};
    for (auto& b : key) b = static_cast<std::uint8_t>(random());
    SectorKey scrambled = key;
    ScrambleKey(scrambled);
    UnscrambleKey(scrambled);
    ASSERT_EQ(scrambled, key);
  }
}

TEST(DiversifyKey, SerialBitsLandWhereThePermutationPutsThem) {
  const SectorKey zero{};
  std::mt19937 random(11);
  for (int round = 0; round < 500; ++round) {
    CardSerial serial{};
    for (int i = 0; i < 4; ++i) serial[i] = static_cast<std::uint8_t>(random());
    // The fifth serial byte is the XOR of the other four, as in the fixed serials used elsewhere
    // here.
    serial[4] = static_cast<std::uint8_t>(serial[0] ^ serial[1] ^ serial[2] ^ serial[3]);
    const SectorKey mixed = DiversifyKey(zero, serial);
    for (int i = 0; i < 4; ++i) {
      // five bits kept in place, three positions clear
      EXPECT_EQ(mixed[3 - i], serial[i] & 0xD6);
    }
    EXPECT_EQ(mixed[4] & 0xF0, serial[4] & 0xF0);
    // the 12-bit accumulator: bits 5, 3, 0 of serial byte 0 on top
    std::uint32_t accumulator = 0;
    for (int i = 0; i < 4; ++i) {
      // Four bytes give three bits each, the first byte ending up on top. If byte 0 is 0x29 and
      // the next three are zero, the result is 0xE00, so 0xE goes to the low half of key byte 4
      // and 0x00 to byte 5.
      for (int bit : {5, 3, 0}) accumulator = (accumulator << 1) | ((serial[i] >> bit) & 1U);
    }
    EXPECT_EQ(mixed[4] & 0x0F, (accumulator >> 8) & 0x0F);
    EXPECT_EQ(mixed[5], accumulator & 0xFF);
  }
}

TEST(DiversifyKey, DifferentSerialsGiveDifferentKeysAndTheKeyIsXored) {
  const SectorKey key{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  const CardSerial first{0x11, 0x22, 0x33, 0x44, 0x44};
  // The two serials differ only in bit 0 of their last two bytes. In byte 3 that bit is the lowest
  // one gathered, so even this smallest change reaches the last key byte.
  const CardSerial second{0x11, 0x22, 0x33, 0x45, 0x45};
  EXPECT_NE(DiversifyKey(key, first), DiversifyKey(key, second));
  const SectorKey alone = DiversifyKey(SectorKey{}, first);
  const SectorKey mixed = DiversifyKey(key, first);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mixed[i], alone[i] ^ key[i]);
}

TEST(SkipTrailer, TrailersMoveOnByOne) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0}, {1, 1}, {3, 4}, {7, 8}, {127, 128}, {128, 128}, {131, 131}, {142, 142}, {143, 144}, {255, 256}};
  // Below block 128 every fourth block is a trailer, from there on every sixteenth. So 131 stays
  // although it ends a group of four, 143 moves to 144, and 255 moves to 256 without wrapping.
  for (const auto& [block, expected] : cases) EXPECT_EQ(SkipTrailer(block), expected) << block;
}

TEST(TrailerBlock, FourBlockThenSixteenBlockSectors) {
  const std::pair<int, int> cases[] = {{0, 3}, {1, 7}, {15, 63}, {31, 127}, {32, 143}, {39, 255}};
  // Sectors below 32 end at 4 * sector + 3, so 31 gives 127. From 32 on the trailer is 128 + 16 *
  // (sector - 32) + 15, so 39 gives 255.
  for (const auto& [sector, block] : cases) EXPECT_EQ(TrailerBlock(sector), block) << sector;
}

TEST(TrimKeyText, RemovesBlanksAndControlCharactersAtBothEnds) {
  EXPECT_EQ(TrimKeyText("  FFFFFFFFFFFF \t\r\n"), "FFFFFFFFFFFF");
  // The literal is split because a hex escape takes in every hex digit that follows, and F is one.
  // The blank between the digits must survive.
  EXPECT_EQ(TrimKeyText("\x01"
                        "FF FF"),
            "FF FF");
  EXPECT_EQ(TrimKeyText("   "), "");
  EXPECT_EQ(TrimKeyText("\x20!FFFF!\x20"), "!FFFF!") << "0x21 is no blank";
}

struct ScanCase {
  const char* text;
  std::uint32_t hex;
  std::int32_t decimal;
};

TEST(ScanCNumber, ReadsAsTheCConversionsDo) {
  const ScanCase cases[] = {
      {"ff", 0xFF, 0},
      {"0x1F", 0x1F, 0},
      {"0x0F", 0x0F, 0},  // the prefix stands before any digit, 0 included
      {"1f", 0x1F, 1},
      {"1a", 0x1A, 1},  // a is no decimal digit, though its value is ten
      {"12G4", 0x12, 12},
      {"  7", 7, 7},
      {"-1", 0xFFFFFFFF, -1},
      {"+10", 0x10, 10},
      {"0x", 0, 0},
      {"", 0, 0},
      {"G", 0, 0},
      {"FFFFFFFF", 0xFFFFFFFF, 0},
      {"123456789", 0xFFFFFFFF, 123456789},  // nine hex digits saturate
      {"2009", 0x2009, 2009},
      {"99999999999", 0xFFFFFFFF, 2147483647},
      {"-99999999999", 0xFFFFFFFF, -2147483647 - 1},  // the largest negative value, not wrapped
      {"-2147483648", 0xFFFFFFFF, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScanHex(c.text), c.hex) << c.text;
    EXPECT_EQ(ScanDecimal(c.text), c.decimal) << c.text;
  }
}

}  // namespace
}  // namespace toblix
