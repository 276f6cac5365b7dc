/*
 * Splits a date-time text into date, clock and zone and checks each part with the CLI's parsers.
 * Text without a zone passes through as local time. Text with one becomes a UTC instant that is
 * written out again in this machine's zone, which can move it to another day.
 */
#include "date_time.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace toblix::bridge {
namespace {

constexpr const char* kForm =
    "expected an ISO 8601 date-time such as 2025-06-14T12:00, 2025-06-14T12:00:00Z or "
    "2025-06-14T14:00:00+02:00";

std::string Two(int value) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%02d", value);
  return text.data();
}

// The offset of a zone designator in minutes east of UTC; false when malformed.
bool ZoneOffset(std::string_view zone, int& minutes) {
  if (zone == "Z" || zone == "z") {
    minutes = 0;
    return true;
  }
  // The size test comes first, so the indexes 0 and 3 exist; short forms such as +02 and +0200 are
  // refused.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  const auto hours = cli::ParseNumber(zone.substr(1, 2), 0, 23);
  const auto mins = cli::ParseNumber(zone.substr(4, 2), 0, 59);
  if (!hours || !mins || zone.substr(1, 2).size() != 2) return false;
  // The sign covers hours and minutes alike: -05:30 gives -(5 * 60 + 30) = -330.
  minutes = static_cast<int>(*hours * 60 + *mins) * (zone[0] == '-' ? -1 : 1);
  return true;
}

}  // namespace

cli::Parsed<DateTimeTexts> ParseDateTime(std::string_view text) {
  using Result = cli::Parsed<DateTimeTexts>;
  const auto t = text.find_first_of("Tt ");
  const auto date = cli::ParseDate(text.substr(0, t));
  // Whatever ParseDate accepts, the date part must be ten characters long, so month and day keep
  // their leading zeros.
  if (!date || text.substr(0, t).size() != 10) return Result::Refused(date ? kForm : date.error());
  if (t == std::string_view::npos) return DateTimeTexts{std::string(text), {}};

  // The time, then any fraction of a second (dropped), then the zone.
  std::string_view rest = text.substr(t + 1);
  // Searched only behind the separator, or the hyphens of the date would pass for an offset.
  const auto zone_at = rest.find_first_of("Zz+-");
  std::string_view clock = rest.substr(0, zone_at);
  const std::string_view zone = zone_at == std::string_view::npos ? std::string_view{} : rest.substr(zone_at);
  if (const auto dot = clock.find('.'); dot != std::string_view::npos) {
    const auto fraction = clock.substr(dot + 1);
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos)
      return Result::Refused(kForm);
    clock = clock.substr(0, dot);
  }
  const auto time = cli::ParseTime(clock);
  if (!time) return Result::Refused(time.error());
  if (zone.empty()) return DateTimeTexts{std::string(text.substr(0, t)), cli::LibraryTime(*time)};

  int offset = 0;
  if (!ZoneOffset(zone, offset)) return Result::Refused(kForm);
  using namespace std::chrono;
  const sys_days day{year{date->year} / date->month / date->day};
  // Local time minus offset is UTC: 14:00+02:00 becomes 14:00 less 120 minutes, 12:00. At
  // 00:30+02:00 the sum runs back to 22:30 of the day before.
  const auto at = day + hours{time->hour} + minutes{time->minute - offset} + seconds{time->second};
  const std::time_t instant = system_clock::to_time_t(time_point_cast<system_clock::duration>(at));
  std::tm local{};
  ::localtime_r(&instant, &local);
  const std::string local_date =
      std::to_string(local.tm_year + 1900) + "-" + Two(local.tm_mon + 1) + "-" + Two(local.tm_mday);
  // The local day may fall outside the years a card holds.
  const auto checked = cli::ParseDate(local_date);
  if (!checked) return Result::Refused("in local time: " + checked.error());
  return DateTimeTexts{local_date, Two(local.tm_hour) + ":" + Two(local.tm_min) + ":" + Two(local.tm_sec)};
}

}  // namespace toblix::bridge
