/*
 * Both builders start from one shared header step, add their own fields, write the header into a
 * fresh image and take the block count from the CardTypeOf entry of their kind.
 */
#include "cards/clock_cards.h"

#include <span>

namespace toblix {
namespace {

CardHeader ModeFiveHeader(ServiceKind kind, const HeaderTexts& texts, std::int32_t level) noexcept {
  CardHeader header = CommonHeader(texts);
  header.card_type = CardTypeOf(kind).card_type;
  header.mode_byte = ServiceModeByte(kind, level);
  return header;
}

}  // namespace

CardBuild BuildClockCard(const ClockCardArguments& a) noexcept {
  CardHeader header = ModeFiveHeader(ServiceKind::kClock, a.header, a.level);
  DateNumbers numbers{};
  ParseClockNumberTexts(a.date, a.time, numbers);
  // The parsed order runs from year to second, so the reversal puts the second first: "24-05-17"
  // and "13:45:30" give the bytes 30 45 13 17 05 24 in hexadecimal.
  ReverseBytes(header.date_field, std::span<const std::uint8_t>(numbers).first(6), 6);
  CardBuild build;
  WriteCardHeader(header, build.image);
  build.block_count = CardTypeOf(ServiceKind::kClock).blocks;
  return build;
}

CardBuild BuildDataRegisterCard(const DataRegisterArguments& a) noexcept {
  CardHeader header = ModeFiveHeader(ServiceKind::kDataRegister, a.header, a.level);
  // Plain arithmetic, no trailer step: the third block of a four-block sector.
  header.type_byte = static_cast<std::uint8_t>(a.first_block + 2);
  CardBuild build;
  WriteCardHeader(header, build.image);
  const std::span<std::uint8_t> image(build.image);
  StoreBigEndian(image.subspan(22, 2), static_cast<std::uint32_t>(a.value), 2);
  // The halving drops a remainder: a count of 7 stores 3, as bytes 03 00.
  StoreLittleEndian16(image.subspan(24, 2), static_cast<std::uint32_t>(a.count / 2));
  build.block_count = CardTypeOf(ServiceKind::kDataRegister).blocks;
  return build;
}

}  // namespace toblix
