/*
 * Builds the image and block count of five service cards in memory and exchanges nothing with the
 * encoder. Clear, checkout, stop and blacklist cards take their header from ServiceHeader, set the
 * type byte, and have WithHeader write the header into a new CardBuild. Stop and blacklist then
 * store their value in that image. The delete card has no such header and lays out its bytes
 * itself.
 */
#include "cards/service_cards.h"

#include <algorithm>
#include <span>

#include "cards/date_field.h"

namespace toblix {
namespace {

CardBuild WithHeader(const CardHeader& header, ServiceKind kind) noexcept {
  CardBuild build;
  WriteCardHeader(header, build.image);
  build.block_count = CardTypeOf(kind).blocks;
  return build;
}

CardBuild HostTypeByteCard(ServiceKind kind, const ServiceCardArguments& a) noexcept {
  CardHeader header = ServiceHeader(kind, a.header, a.date, a.time, a.level);
  // The low byte alone is kept: 258 becomes 2 and -1 becomes 255.
  header.type_byte = static_cast<std::uint8_t>(a.value);
  return WithHeader(header, kind);
}

}  // namespace

CardHeader ServiceHeader(ServiceKind kind, const HeaderTexts& texts, std::string_view date,
                         std::string_view time, std::int32_t level) noexcept {
  CardHeader header = CommonHeader(texts);
  header.card_type = CardTypeOf(kind).card_type;
  header.mode_byte = ServiceModeByte(kind, level);
  BuildDateField({date, time, {}, {}, 0, 0, 0}, 0, header.date_field);
  return header;
}

CardBuild BuildClearCard(const ServiceCardArguments& a) noexcept {
  return HostTypeByteCard(ServiceKind::kClear, a);
}

CardBuild BuildCheckoutCard(const ServiceCardArguments& a) noexcept {
  return HostTypeByteCard(ServiceKind::kCheckout, a);
}

CardBuild BuildStopCard(const ServiceCardArguments& a) noexcept {
  CardHeader header = ServiceHeader(ServiceKind::kStop, a.header, a.date, a.time, a.level);
  // The type byte tells zero from non-zero; the value itself goes to bytes 22-23.
  header.type_byte = a.value != 0 ? 1 : 0;
  CardBuild build = WithHeader(header, ServiceKind::kStop);
  StoreLittleEndian16(std::span(build.image).subspan(22, 2), static_cast<std::uint32_t>(a.value));
  return build;
}

CardBuild BuildBlacklistCard(const ServiceCardArguments& a) noexcept {
  CardHeader header = ServiceHeader(ServiceKind::kBlacklist, a.header, a.date, a.time, a.level);
  header.type_byte = a.flag != 0 ? 0x55 : 0x2A;
  CardBuild build = WithHeader(header, ServiceKind::kBlacklist);
  StoreBigEndian(std::span(build.image).subspan(22, 4), static_cast<std::uint32_t>(a.value), 4);
  return build;
}

CardBuild BuildDelCard(const DelCardArguments& a) noexcept {
  CardBuild build;
  const std::span<std::uint8_t> image(build.image);
  // Bytes 2 and 3 are not set here and stay as the new CardBuild holds them, as does everything
  // after byte 13 in the three blocks.
  StoreLittleEndian16(image.subspan(0, 2), ParseHexValue(a.code16));
  StoreBigEndian(image.subspan(4, 4), static_cast<std::uint32_t>(a.value), 4);
  DateNumbers numbers{};
  ParseDateNumberTexts(a.date, a.time, numbers);
  std::copy_n(numbers.begin(), 6, image.begin() + 8);
  build.block_count = 3;
  return build;
}

}  // namespace toblix
