// The common header of every card image (bytes 0-17), the card-type table,
// and what a builder hands on: an image and its block count, or a refusal.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "cards/codecs.h"
#include "link/result_codes.h"

namespace toblix {

inline constexpr std::size_t kHeaderBytes = 18;
inline constexpr std::size_t kDateFieldOffset = 9;
inline constexpr std::size_t kDateFieldBytes = 6;

using DateField = std::array<std::uint8_t, kDateFieldBytes>;

struct CardHeader {
  std::uint16_t code16 = 0;  // bytes 0-1, low byte first
  std::uint8_t card_type = 0;
  std::uint8_t mode_byte = 0;
  std::uint32_t card_number = 0;  // bytes 4-7, most significant byte first
  std::uint8_t type_byte = 0;
  DateField date_field{};
  std::uint32_t code24 = 0;  // bytes 15-17, its low 24 bits, most significant byte first
};

// Writes bytes 0-17 of the image.
void WriteCardHeader(const CardHeader& header, CardImage& image) noexcept;

// The fields every header takes from the common leading arguments 2, 6 and 8.
struct HeaderTexts {
  std::int32_t card_number = 0;
  std::string_view code16;  // hexadecimal text
  std::string_view code24;  // hexadecimal text
};
CardHeader CommonHeader(const HeaderTexts& texts) noexcept;

// Stores value's low `width` bytes most significant first (ReverseBytes over
// its little-endian bytes), the order of the 24- and 32-bit card fields.
void StoreBigEndian(std::span<std::uint8_t> at, std::uint32_t value, std::int32_t width) noexcept;
// 16-bit card fields are stored low byte first.
void StoreLittleEndian16(std::span<std::uint8_t> at, std::uint32_t value) noexcept;

// The card kinds whose header bytes 2 and 3 are fixed but for the level.
enum class ServiceKind { kCipher, kClock, kStop, kDataRegister, kClear, kBlacklist, kCheckout };

struct CardTypeEntry {
  ServiceKind kind;
  std::uint8_t card_type;  // for the cipher card, the type of room-list mode 0
  std::uint8_t mode_base;  // ModeByte = mode_base + level code * 4, cut to 8 bits
  std::int32_t blocks;
};

// Bit 5 of the card type marks these cards; bits 2-0 give the kind.
inline constexpr std::array<CardTypeEntry, 7> kCardTypes{{
    {ServiceKind::kCipher, 0x20, 0x03, 3},
    {ServiceKind::kClock, 0x21, 0xA0, 2},
    {ServiceKind::kStop, 0x22, 0x00, 2},
    {ServiceKind::kDataRegister, 0x23, 0xA3, 2},
    {ServiceKind::kClear, 0x24, 0x00, 2},
    {ServiceKind::kBlacklist, 0x26, 0x00, 2},
    {ServiceKind::kCheckout, 0x27, 0x00, 2},
}};

constexpr const CardTypeEntry& CardTypeOf(ServiceKind kind) noexcept {
  for (const auto& entry : kCardTypes) {
    if (entry.kind == kind) return entry;
  }
  return kCardTypes[0];
}

// The level code is added without masking: a level outside the eight changes
// the date mode bits too, as the locks expect.
std::uint8_t ServiceModeByte(ServiceKind kind, std::int32_t level) noexcept;

// A builder's outcome. A refusal carries its code and nothing is to be
// written; otherwise block_count blocks of the image go to the card.
struct CardBuild {
  ResultCode refusal = kOk;
  CardImage image{};
  std::int32_t block_count = 0;

  [[nodiscard]] bool Refused() const noexcept { return refusal != kOk; }
  static CardBuild Refuse(ResultCode code) noexcept {
    CardBuild build;
    build.refusal = code;
    return build;
  }
};

}  // namespace toblix
