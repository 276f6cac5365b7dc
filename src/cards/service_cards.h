// The service cards with the common header and a date field in date mode 0
// (clear, checkout, stop, blacklist), and the delete card.
#pragma once

#include <cstdint>
#include <string_view>

#include "cards/card_header.h"

namespace toblix {

struct ServiceCardArguments {
  HeaderTexts header;
  std::string_view date;
  std::string_view time;
  std::int32_t level = 0;
  std::int32_t value = 0;  // argument 13: TypeByte, stop value or blacklist value
  std::int32_t flag = 0;   // argument 14, blacklist card only
};

CardBuild BuildClearCard(const ServiceCardArguments& arguments) noexcept;
CardBuild BuildCheckoutCard(const ServiceCardArguments& arguments) noexcept;
CardBuild BuildStopCard(const ServiceCardArguments& arguments) noexcept;
CardBuild BuildBlacklistCard(const ServiceCardArguments& arguments) noexcept;

struct DelCardArguments {
  std::int32_t value = 0;  // bytes 4-7, most significant byte first
  std::string_view code16;
  std::string_view date;
  std::string_view time;
};

// Card type 0 and the six date and time numbers unpacked in bytes 8-13.
CardBuild BuildDelCard(const DelCardArguments& arguments) noexcept;

// The header of a card of the card-type table: its type and mode bytes, the
// date field in date mode 0 from date + " " + time.
CardHeader ServiceHeader(ServiceKind kind, const HeaderTexts& texts, std::string_view date,
                         std::string_view time, std::int32_t level) noexcept;

}  // namespace toblix
