#include "cards/date_field.h"

#include <algorithm>

#include "cards/codecs.h"

namespace toblix {

void BuildDateField(const DateFieldTexts& texts, std::int32_t mode,
                    std::span<std::uint8_t, 6> field) noexcept {
  if (mode < 0 || mode > 2) return;
  const PackedDateTime first = PackDateTimeTexts(texts.date, texts.time);
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  switch (mode) {
    case 0:  // the whole packed date and time; byte 5 stays 0
      std::copy(first.begin(), first.end(), field.begin());
      break;
    case 1:  // year, month and day, then three complemented host bytes
      std::copy_n(first.begin(), 2, field.begin());
      field[2] = static_cast<std::uint8_t>(~texts.extra1);
      field[3] = static_cast<std::uint8_t>(~texts.extra2);
      field[4] = static_cast<std::uint8_t>(~texts.extra3);
      break;
    default: {  // two dates, each down to the hour and the minute's upper bits
      const PackedDateTime second = PackDateTimeTexts(texts.second_date, texts.second_time);
      std::copy_n(first.begin(), 3, field.begin());
      std::copy_n(second.begin(), 3, field.begin() + 3);
      break;
    }
  }
}

}  // namespace toblix
