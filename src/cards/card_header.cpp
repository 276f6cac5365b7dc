/*
 * Lays out the header that opens a card image and converts its fields. CommonHeader fills the
 * fields taken from the host's arguments, the builder adds the card's own, and WriteCardHeader
 * then stores them all at fixed offsets.
 */
#include "cards/card_header.h"

#include <algorithm>

namespace toblix {

void StoreBigEndian(std::span<std::uint8_t> at, std::uint32_t value, std::int32_t width) noexcept {
  const std::array<std::uint8_t, 4> little{
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  // For 0x123456 and width 3 the little-endian bytes are 56 34 12 00, and the stored ones 12 34
  // 56.
  ReverseBytes(at, little, width);
}

void StoreLittleEndian16(std::span<std::uint8_t> at, std::uint32_t value) noexcept {
  // A span that is too short is left unchanged.
  if (at.size() < 2) return;
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void WriteCardHeader(const CardHeader& header, CardImage& image) noexcept {
  const std::span<std::uint8_t> bytes(image);
  StoreLittleEndian16(bytes.subspan(0, 2), header.code16);
  image[2] = header.card_type;
  image[3] = header.mode_byte;
  StoreBigEndian(bytes.subspan(4, 4), header.card_number, 4);
  image[8] = header.type_byte;
  std::copy(header.date_field.begin(), header.date_field.end(), bytes.begin() + kDateFieldOffset);
  StoreBigEndian(bytes.subspan(15, 3), header.code24, 3);
}

CardHeader CommonHeader(const HeaderTexts& texts) noexcept {
  CardHeader header;
  header.code16 = static_cast<std::uint16_t>(ParseHexValue(texts.code16) & 0xFFFF);
  header.card_number = static_cast<std::uint32_t>(texts.card_number);
  header.code24 = ParseHexValue(texts.code24) & 0xFFFFFF;
  return header;
}

std::uint8_t ServiceModeByte(ServiceKind kind, std::int32_t level) noexcept {
  // Unsigned arithmetic keeps the low 8 bits right for a negative code: base 0xA0 with code -1
  // gives 0x9C.
  const auto code = static_cast<std::uint32_t>(ToLevelCode(level));
  return static_cast<std::uint8_t>(CardTypeOf(kind).mode_base + code * 4U);
}

}  // namespace toblix
