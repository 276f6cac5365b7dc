// The six-byte date field of the card header in date modes 0, 1 and 2.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace toblix {

struct DateFieldTexts {
  std::string_view date;  // date + " " + time: the date field's date
  std::string_view time;
  std::string_view second_date;  // date mode 2 only: bytes 3-5
  std::string_view second_time;
  std::uint8_t extra1 = 0;  // date mode 1 only: complemented into bytes 2-4
  std::uint8_t extra2 = 0;
  std::uint8_t extra3 = 0;
};

// Fills the six bytes in the layout of the mode; bytes no field of the mode
// sets are 0. Any other mode leaves the destination untouched.
void BuildDateField(const DateFieldTexts& texts, std::int32_t mode,
                    std::span<std::uint8_t, 6> field) noexcept;

}  // namespace toblix
