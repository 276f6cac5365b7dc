// The clock card and the data-register card: headers in date mode 5.
#pragma once

#include <cstdint>
#include <string_view>

#include "cards/card_header.h"

namespace toblix {

struct ClockCardArguments {
  HeaderTexts header;
  std::string_view date;  // pieces read as hexadecimal: decimal digits give BCD
  std::string_view time;
  std::int32_t level = 0;
};

// Bytes 9-14: second, minute, hour, day, month, year.
CardBuild BuildClockCard(const ClockCardArguments& arguments) noexcept;

struct DataRegisterArguments {
  HeaderTexts header;
  std::uint8_t first_block = 0;
  std::int32_t level = 0;
  std::int32_t value = 0;  // bytes 22-23, most significant byte first
  std::int32_t count = 0;  // its half to bytes 24-25, low byte first
};

// TypeByte = first block + 2: where a lock keeps its register information.
CardBuild BuildDataRegisterCard(const DataRegisterArguments& arguments) noexcept;

}  // namespace toblix
