/*
 * Checks the installation card, from the helpers that pack digits, find the weekday and gather
 * option bits up to the finished image. Example() supplies a fixed date and time, tests that need
 * other arguments change their own copy, and Slice() cuts out the bytes to compare. Where the
 * image holds the scrambled key, the expected bytes come from ScrambleKey() itself, so the tests
 * fix the key's place in the image and not the scrambling.
 */
#include <gtest/gtest.h>

#include <vector>

#include "card_image_slice.h"
#include "cards/installation_card.h"
#include "keys/sector_key.h"

namespace toblix {
namespace {

InstallationArguments Example() {
  InstallationArguments a;
  a.date = "09-12-18";
  a.time = "12:30:45";
  return a;
}

// Earlier digits move up four bits and one byte is kept, so "123" becomes 0x123 and is cut to
// 0x23. No character is refused: "A" is 0x41 and adds 1, a space is 0x20 and adds 0.
TEST(PackBcdDigits, ShiftsInTheLowNibbleOfEachCharacter) {
  const std::pair<std::string_view, int> cases[] = {{"09", 0x09}, {"12", 0x12}, {"123", 0x23}, {"", 0x00},
                                                    {"7", 0x07},  {"A", 0x01},  {" 5", 0x05}};
  for (const auto& [field, bcd] : cases) EXPECT_EQ(PackBcdDigits(field), bcd) << field;
}

// Days count from Monday as 1 to Sunday as 7: 09-12-18 is a Friday, 5, and 09-03-01 a Sunday, 7.
TEST(Weekday, ZellersCongruenceForThisCentury) {
  struct Case {
    int y, m, d, weekday;
  };
  const Case cases[] = {
      {9, 12, 18, 5}, {10, 1, 1, 5}, {9, 3, 2, 1}, {0, 3, 1, 3}, {0, 1, 1, 6}, {9, 3, 1, 7}, {24, 2, 29, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(Weekday(c.y, c.m, c.d), c.weekday) << c.y << "-" << c.m << "-" << c.d;
  // Far outside the domain it still gives a day 1 to 7.
  const int w = Weekday(-99, -9, 2147483647);
  // A C++ remainder takes the sign of its dividend, so a negative sum that was not brought back
  // into range would fall below 1 here.
  EXPECT_GE(w, 1);
  EXPECT_LE(w, 7);
}

TEST(InstallationCard, ClockBytesAndTheClockFlag) {
  struct Case {
    std::string_view date, time;
    std::int32_t clock_flag;
    Bytes clock;  // bytes 39-45
  };
  // The bytes run from seconds up to the year, then the weekday, whose top bit carries the flag: 5
  // becomes 0x85. The last field of a text runs to its end, so day "123" packs to 0x23 while the
  // weekday is found from 123, which is 105 days, or 15 whole weeks, after the 18th and so again
  // 5.
  const Case cases[] = {
      {"09-12-18", "12:30:45", 0, {0x45, 0x30, 0x12, 0x18, 0x12, 0x09, 0x05}},
      {"09-12-18", "12:30:45", 1, {0x45, 0x30, 0x12, 0x18, 0x12, 0x09, 0x85}},
      {"09-12-18", "12:30:45", 2, {0x45, 0x30, 0x12, 0x18, 0x12, 0x09, 0x05}},
      {"09/12/123", "12.30.456", 0, {0x56, 0x30, 0x12, 0x23, 0x12, 0x09, 0x05}},  // separators are not read
      // Short texts: fields past the end are empty, BCD 0, and read as 0 for the weekday.
      {"09-1", "1", 0, {0x00, 0x00, 0x01, 0x00, 0x01, 0x09, 0x03}},
      {"", "", 0, {0, 0, 0, 0, 0, 0, 0x01}},
  };
  for (const auto& c : cases) {
    InstallationArguments a = Example();
    a.date = c.date;
    a.time = c.time;
    a.clock_flag = c.clock_flag;
    EXPECT_EQ(Slice(BuildInstallationCard(a), 39, 7), c.clock) << c.date << " " << c.time;
  }
}

// Options 22, 29 and 23 clear bits 0, 1 and 6, which are otherwise set; the other four set bits 2
// to 5. With none given the result is 0x43, with all given 0x3C.
TEST(InstallOptions, EachBitFromItsArgument) {
  InstallationArguments a = Example();
  EXPECT_EQ(InstallOptions(a), 0x43);
  a.option22 = a.option23 = a.option24 = a.option26 = a.option29 = a.option30 = a.option32 = 1;
  EXPECT_EQ(InstallOptions(a), 0x3C);
  struct Case {
    std::int32_t InstallationArguments::*option;
    int options;
  };
  const Case single[] = {
      {&InstallationArguments::option22, 0x42}, {&InstallationArguments::option29, 0x41},
      {&InstallationArguments::option24, 0x47}, {&InstallationArguments::option30, 0x4B},
      {&InstallationArguments::option26, 0x53}, {&InstallationArguments::option32, 0x63},
      {&InstallationArguments::option23, 0x03},
  };
  for (const auto& c : single) {
    InstallationArguments one = Example();
    one.*c.option = -7;
    EXPECT_EQ(InstallOptions(one), c.options);
    EXPECT_EQ(BuildInstallationCard(one)[1], c.options);
  }
}

// The same hex text lands in two byte orders: hex5 keeps its low 16 bits, low byte first (4D 3C),
// while a hex24 entry keeps its low 24 bits, high byte first (2B 3C 4D).
TEST(InstallationCard, TheWholeImage) {
  InstallationArguments a = Example();
  a.byte38 = 0x38;
  a.key = "A0A1A2A3A4A5";
  a.hex5 = "1A2B3C4D";
  a.hex24 = {"111111", "222222", "333333", "444444", "1A2B3C4D", "666666", "777777", "888888"};
  a.byte30 = 0xFF;
  a.word28 = 0x2345;
  SectorKey scrambled{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  ScrambleKey(scrambled);
  const CardImage image = BuildInstallationCard(a);
  EXPECT_EQ(Slice(image, 0, 16), (Bytes{0xAA, 0x43, 0x4D, 0x3C, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33,
                                        0x33, 0x33, 0x44, 0x44, 0x44}));
  EXPECT_EQ(Slice(image, 16, 16), (Bytes{0x2B, 0x3C, 0x4D, 0x66, 0x66, 0x66, 0x77, 0x77, 0x77, 0x88, 0x88,
                                         0x88, 0x45, 0x23, 0xFF, 0x00}));
  EXPECT_EQ(Slice(image, 32, 6), Bytes(scrambled.begin(), scrambled.end()));
  EXPECT_EQ(Slice(image, 38, 10), (Bytes{0x38, 0x45, 0x30, 0x12, 0x18, 0x12, 0x09, 0x05, 0x00, 0x08}));
}

TEST(InstallationCard, FixedBytesWhateverTheArguments) {
  const CardImage empty = BuildInstallationCard(InstallationArguments{});
  EXPECT_EQ(empty[0], 0xAA);
  EXPECT_EQ(empty[46], 0);
  EXPECT_EQ(empty[47], 8);
  SectorKey zeros{};
  ScrambleKey(zeros);
  EXPECT_EQ(Slice(empty, 32, 6), Bytes(zeros.begin(), zeros.end()));
  EXPECT_EQ(Slice(empty, 2, 28), Bytes(28, 0));
}

}  // namespace
}  // namespace toblix
