/*
 * Turns the raw bytes of three card blocks into report values without reading the card itself.
 * Byte 3 serves twice: its top three bits choose how the date field is laid out, and the three
 * below them give the level. For example, 0x4C means date mode 2 and level code 3.
 */
#include "reading/card_content.h"

#include "cards/codecs.h"

namespace toblix {
namespace {

DateText FormatDate(const DateTimeNumbers& date) noexcept {
  DateText text;
  text.AppendDecimal(static_cast<std::uint32_t>(date.year), 2);
  text.Append("-");
  text.AppendDecimal(static_cast<std::uint32_t>(date.month), 2);
  text.Append("-");
  text.AppendDecimal(static_cast<std::uint32_t>(date.day), 2);
  return text;
}

// Year, month and day live in the first two bytes of a packed date-time.
DateTimeNumbers DateOfFirstTwo(std::uint8_t first, std::uint8_t second) noexcept {
  const PackedDateTime packed{first, second, 0, 0};
  return UnpackDateTime(packed);
}

}  // namespace

FixedText<4> FormatCode16(std::uint16_t code16) noexcept {
  FixedText<4> text;
  text.AppendHex(code16);
  return text;
}

std::optional<DateText> DecodeDateField(std::uint8_t mode_byte,
                                        std::span<const std::uint8_t, 6> field) noexcept {
  switch (mode_byte >> 5) {
    case 0: return FormatDate(UnpackDateTime(field.first<4>()));
    case 1: return FormatDate(DateOfFirstTwo(field[0], field[1]));
    case 2: {
      // A stay's start date-time (24 bits) plus the end's first two bytes.
      const std::uint32_t start = (field[0] << 16) | (field[1] << 8) | field[2];
      const std::uint32_t end = (field[3] << 8) | field[4];
      // The third byte is dropped from the date, but its carry counts: 0x12FF80 + 0x0080 =
      // 0x130000, so the date comes from 0x13 and 0x00.
      const std::uint32_t sum = (start + end) & 0xFFFFFF;
      return FormatDate(
          DateOfFirstTwo(static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 8)));
    }
    case 5: return FormatDate(DateTimeNumbers{});  // clock and data-register cards carry no date
    default: return std::nullopt;
  }
}

CardContent DecodeCardContent(std::span<const std::uint8_t, kCardContentBytes> blocks) noexcept {
  CardContent content;
  // Low byte first, unlike the card number below: 0x34, 0x12 gives "1234".
  content.code16 = FormatCode16(static_cast<std::uint16_t>(blocks[0] | (blocks[1] << 8)));
  const std::uint32_t number =
      (static_cast<std::uint32_t>(blocks[4]) << 24) | (blocks[5] << 16) | (blocks[6] << 8) | blocks[7];
  // A number with its top bit set comes out negative: FF FF FF FF is -1.
  content.card_number = static_cast<std::int32_t>(number);
  content.level = FromLevelCode((blocks[3] >> 2) & 7);
  content.date = DecodeDateField(blocks[3], blocks.subspan<9, 6>());
  return content;
}

}  // namespace toblix
