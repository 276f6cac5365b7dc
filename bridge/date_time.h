// ISO 8601 date-times as a web front desk sends them ("2025-06-14T12:00",
// "2025-06-14T12:00:00Z", "2025-06-14T14:00:00+02:00"), turned into the
// date and time texts the CLI's forms read. A time zone given is converted to
// this machine's local time, which is the locks' time.
#pragma once

#include <string>
#include <string_view>

#include "forms.h"

namespace toblix::bridge {

struct DateTimeTexts {
  std::string date;  // YYYY-MM-DD
  std::string time;  // HH:MM:SS; empty when only a date was given
};

cli::Parsed<DateTimeTexts> ParseDateTime(std::string_view text);

}  // namespace toblix::bridge
