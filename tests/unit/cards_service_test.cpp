/*
 * Checks the header shared by the cards, the date field, and the cards built on them: the service
 * cards, the cipher card and the del card. The header tests call WriteCardHeader(), CommonHeader()
 * and BuildDateField() directly; the others run a builder and compare slices of its image.
 * Service() and Cipher() supply the same header and date throughout, so the first 18 bytes differ
 * only in card type, mode byte and type byte.
 */
#include <gtest/gtest.h>

#include <vector>

#include "card_image_slice.h"
#include "cards/card_header.h"
#include "cards/cipher_card.h"
#include "cards/date_field.h"
#include "cards/service_cards.h"

namespace toblix {
namespace {

ServiceCardArguments Service(std::int32_t level = 0, std::int32_t value = 0, std::int32_t flag = 0) {
  return ServiceCardArguments{{0x01020304, "1A2B", "ABCDEF12"}, "09-12-18", "12:30:45", level, value, flag};
}

TEST(CardHeader, WritesEveryFieldInItsByteOrder) {
  CardHeader header;
  header.code16 = 0x1A2B;
  header.card_type = 0x24;
  header.mode_byte = 0x0C;
  header.card_number = 0x01020304;
  header.type_byte = 0x99;
  header.date_field = {1, 2, 3, 4, 5, 6};
  header.code24 = 0xCDEF12;
  CardImage image;
  // The filler shows which bytes are written: byte 18 must still be 0xEE, so the header ends after
  // 18 bytes. The 16-bit code is stored low byte first, the card number and the 24-bit code high
  // byte first.
  image.fill(0xEE);
  WriteCardHeader(header, image);
  EXPECT_EQ(Slice(image, 0, 19), (Bytes{0x2B, 0x1A, 0x24, 0x0C, 0x01, 0x02, 0x03, 0x04, 0x99, 1, 2, 3, 4, 5,
                                        6, 0xCD, 0xEF, 0x12, 0xEE}));
}

// A leading 0x is accepted, and too long a text loses its high digits: 0x1A2B3C is cut to 0x2B3C.
// The card number -2 becomes its unsigned 32-bit pattern.
TEST(CommonHeader, KeepsTheLowBitsOfTheHexTexts) {
  const CardHeader header = CommonHeader({-2, "0x1A2B3C", "ABCDEF12"});
  EXPECT_EQ(header.code16, 0x2B3C);
  EXPECT_EQ(header.card_number, 0xFFFFFFFEU);
  EXPECT_EQ(header.code24, 0xCDEF12U);
}

// The time 12:30:45 packs as 12 * 2048 + 30 * 32 + 22 = 0x63D6, with the seconds halved and
// rounded down. For other modes the function writes nothing, so a caller that wants zeros must
// clear the field first.
TEST(BuildDateField, ModesZeroToTwoAndOthersUntouched) {
  struct Case {
    std::int32_t mode;
    Bytes field;
  };
  const Case cases[] = {
      {0, {0x13, 0x92, 0x63, 0xD6, 0x00, 0x00}},  {1, {0x13, 0x92, 0xFE, 0xFD, 0xFC, 0x00}},
      {2, {0x13, 0x92, 0x63, 0x14, 0x22, 0x60}},  {3, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {-1, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 6> field;
    field.fill(0xEE);
    BuildDateField({"09-12-18", "12:30:45", "10-01-02", "12:00:00", 1, 2, 3}, c.mode, field);
    EXPECT_EQ(Bytes(field.begin(), field.end()), c.field) << "mode " << c.mode;
  }
}

struct ServiceCase {
  const char* name;
  CardBuild (*build)(const ServiceCardArguments&) noexcept;
  std::int32_t value, flag;
  int card_type, type_byte;
  Bytes from22;  // bytes 22-25
};

// Tests are named by their case, not by the bytes of the struct.
[[maybe_unused]] void PrintTo(const ServiceCase& c, std::ostream* os) {
  *os << c.name;
}

class ServiceCardTest : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceCardTest, HeaderAndTail) {
  const ServiceCase& c = GetParam();
  const CardBuild card = c.build(Service(3, c.value, c.flag));
  ASSERT_EQ(card.refusal, kOk);
  EXPECT_EQ(card.block_count, 2);
  EXPECT_EQ(Slice(card.image, 0, 18),
            (Bytes{0x2B, 0x1A, c.card_type, 0x0C, 0x01, 0x02, 0x03, 0x04, c.type_byte, 0x13, 0x92, 0x63, 0xD6,
                   0x00, 0x00, 0xCD, 0xEF, 0x12}));
  // The tail starts at byte 18, so offset 4 is byte 22; everything not named by the case must be
  // 0.
  Bytes tail(30, 0);
  std::copy(c.from22.begin(), c.from22.end(), tail.begin() + 4);
  EXPECT_EQ(Slice(card.image, 18, 30), tail);
}

// The stop card's type byte tests the whole value, not the 16 bits it stores: 0x10000 gives 1
// although bytes 22-23 are 0. Those bytes are low byte first, while the blacklist card stores all
// 32 bits high byte first, so 258 ends in 1, 2. Its type byte is 0x55 for a non-zero flag, else
// 0x2A.
INSTANTIATE_TEST_SUITE_P(
    Cards, ServiceCardTest,
    ::testing::Values(
        ServiceCase{"Clear", &BuildClearCard, 0x1FE, 0, 0x24, 0xFE, {}},
        ServiceCase{"Checkout", &BuildCheckoutCard, 7, 1, 0x27, 0x07, {}},
        ServiceCase{"StopZero", &BuildStopCard, 0, 0, 0x22, 0, {0, 0}},
        ServiceCase{"StopValue", &BuildStopCard, 0x12345, 0, 0x22, 1, {0x45, 0x23}},
        ServiceCase{"StopValueWithZeroLowBits", &BuildStopCard, 0x10000, 0, 0x22, 1, {0, 0}},
        ServiceCase{"BlacklistFlag", &BuildBlacklistCard, 258, 5, 0x26, 0x55, {0, 0, 1, 2}},
        ServiceCase{"BlacklistNoFlag", &BuildBlacklistCard, -2, 0, 0x26, 0x2A, {0xFF, 0xFF, 0xFF, 0xFE}}),
    [](const auto& info) { return std::string(info.param.name); });

// Level 14 has code 14 - 6 = 8, and 8 * 4 = 0x20 reaches bit 5, where the key card would keep only
// three bits of the code. Level -1 gives -4, stored as 0xFC.
TEST(ServiceCards, ModeByteIsTheLevelCodeTimesFourUnmasked) {
  const std::pair<std::int32_t, int> cases[] = {{0, 0x00},  {3, 0x0C},  {10, 0x10},
                                                {13, 0x1C}, {14, 0x20}, {-1, 0xFC}};
  for (const auto& [level, mode_byte] : cases) {
    EXPECT_EQ(BuildClearCard(Service(level)).image[3], mode_byte) << level;
    EXPECT_EQ(BuildStopCard(Service(level)).image[3], mode_byte) << level;
  }
}

CipherCardArguments Cipher(std::int32_t level, const char* rooms) {
  return CipherCardArguments{{0x01020304, "1A2B", "ABCDEF12"}, rooms, "09-12-18", "12:30:45", level};
}

struct CipherCase {
  std::int32_t level;
  const char* rooms;
  int card_type, mode_byte, type_byte, byte25;
  Bytes entry;  // bytes 18-21
};

TEST(CipherCard, LevelChoosesTheRoomEntry) {
  // The level code drives three bytes: times 4 plus 3 for the mode byte, times 3 for the type
  // byte, and unchanged in byte 25. Level 10 has code 4 and gives 0x13, 12 and 4. Levels 1 and 2
  // store a range from the clamped code, 3405 to 6605 or 3505; level 3 stores one plain code and
  // the extra number; the rest read no room.
  const CipherCase cases[] = {
      {0, "", 0x20, 0x03, 0, 0, {0, 0, 0, 0}},
      {10, "garbage", 0x20, 0x13, 12, 4, {0, 0, 0, 0}},
      {11, "", 0x20, 0x17, 15, 5, {0, 0, 0, 0}},
      {12, "", 0x20, 0x1B, 18, 6, {0, 0, 0, 0}},
      {13, nullptr, 0x20, 0x1F, 21, 7, {0, 0, 0, 0}},
      {3, "00010110102", 0x20, 0x0F, 9, 3, {0x65, 0x00, 0x02, 0x00}},
      {3, "00000100100", 0x20, 0x0F, 9, 3, {0x81, 0xF3, 0x00, 0x00}},  // -3199 cut to 16 bits
      {1, "00020300500", 0x60, 0x07, 3, 1, {0x4D, 0x0D, 0xCD, 0x19}},
      {2, "00020300500", 0x60, 0x0B, 6, 2, {0x4D, 0x0D, 0xB1, 0x0D}},
      {1, "000200000", 0x60, 0x07, 3, 1, {0x81, 0x0C, 0x01, 0x19}},  // clamped: 3201
  };
  for (const auto& c : cases) {
    // The null pointer in the table stands for no text and is replaced here, before it reaches the
    // arguments.
    const CardBuild card = BuildCipherCard(Cipher(c.level, c.rooms == nullptr ? "" : c.rooms));
    SCOPED_TRACE(c.level);
    ASSERT_EQ(card.refusal, kOk);
    EXPECT_EQ(card.block_count, 3);
    EXPECT_EQ(Slice(card.image, 0, 18),
              (Bytes{0x2B, 0x1A, c.card_type, c.mode_byte, 0x01, 0x02, 0x03, 0x04, c.type_byte, 0x13, 0x92,
                     0x63, 0xD6, 0x00, 0x00, 0xCD, 0xEF, 0x12}));
    // The 24-bit code appears a second time, in bytes 22-24 right after the room entry.
    Bytes tail = c.entry;
    tail.insert(tail.end(), {0xCD, 0xEF, 0x12, c.byte25});
    tail.resize(30, 0);
    EXPECT_EQ(Slice(card.image, 18, 30), tail);
  }
}

TEST(CipherCard, RefusesUnknownLevelsAndMissingRecords) {
  // Level 3 needs the extra number, so ten characters are too few; levels 1 and 2 stop after the
  // room and need nine. Levels 4, 14 and -1 are refused whatever the text.
  const std::pair<std::int32_t, const char*> refused[] = {
      {4, "00010110102"}, {14, "00010110102"}, {-1, ""},           {3, "0001011010"},
      {3, "000101101x2"}, {1, "00020300"},     {2, "0002 300500"}, {1, ""},
  };
  for (const auto& [level, rooms] : refused) {
    const CardBuild card = BuildCipherCard(Cipher(level, rooms));
    EXPECT_EQ(card.refusal, kArgumentsRefused) << level << " " << rooms;
    EXPECT_EQ(card.block_count, 0) << level << " " << rooms;
  }
}

// Bytes 8 to 13 hold year, month, day, hour, minute and second as plain numbers, 45 seconds
// included, where the other cards pack them into bits. Card type and mode byte stay 0.
TEST(DelCard, UnpackedDateNumbersAndZeros) {
  const CardBuild card = BuildDelCard({0x01020304, "1A2B", "09-12-18", "12:30:45"});
  ASSERT_EQ(card.refusal, kOk);
  EXPECT_EQ(card.block_count, 3);
  Bytes expected{0x2B, 0x1A, 0, 0, 0x01, 0x02, 0x03, 0x04, 9, 12, 18, 12, 30, 45};
  expected.resize(48, 0);
  EXPECT_EQ(Slice(card.image, 0, 48), expected);
}

}  // namespace
}  // namespace toblix
