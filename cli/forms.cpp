#include "forms.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "keys/rekey.h"

namespace toblix::cli {
namespace {

// The cast matters: isxdigit is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Pads with zeros to at least the width, but does not cut longer values: 3 at width 3 gives "003",
// while 1234 at width 3 would stay four digits. Callers keep their values within the width.
std::string Digits(int value, int width) {
  std::array<char, 16> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%0*d", width, value);
  return buffer.data();
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, since it indexes the table directly. ParseDate checks it
// before calling.
int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// The pieces of a text between the separator characters.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  // The pieces are views into the caller's text and must not outlive it. Empty pieces are kept, so
  // "1--3" gives three pieces with an empty middle one and an empty text gives one; the digit
  // check then refuses them.
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// A field of min_digits to max_digits decimal digits and nothing else.
std::optional<int> DecimalField(std::string_view text, std::size_t min_digits, std::size_t max_digits) {
  // The limit on digits also keeps the sum below from overflowing; callers here ask for four at
  // most. Signs and spaces are refused as non-digits.
  if (text.size() < min_digits || text.size() > max_digits) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

constexpr const char* kRoomForm = "expected BUILDING-FLOOR-ROOM[/EXTRA] such as 1-2-003 or 1-2-003/05";

}  // namespace

Parsed<Room> ParseRoom(std::string_view text) {
  const auto halves = Split(text, '/');
  if (halves.size() > 2) return Parsed<Room>::Refused(kRoomForm);
  const auto parts = Split(halves[0], '-');
  if (parts.size() != 3) return Parsed<Room>::Refused(kRoomForm);
  const auto building = DecimalField(parts[0], 1, 2);
  const auto floor = DecimalField(parts[1], 1, 2);
  const auto number = DecimalField(parts[2], 1, 3);
  const auto extra = halves.size() == 2 ? DecimalField(halves[1], 1, 2) : std::optional<int>(0);
  if (!building || !floor || !number || !extra) return Parsed<Room>::Refused(kRoomForm);
  Room room{*building, *floor, *number, *extra};
  // A building spans 32 floors of 100 rooms; whether a room's code fits the
  // card's 16 bits is JudgeRoom's (rooms.h), which a site may overrule.
  if (room.building < 1) return Parsed<Room>::Refused("the building must be 1 to 99");
  if (room.floor < 1 || room.floor > 32) return Parsed<Room>::Refused("the floor must be 1 to 32");
  if (room.room > 99)
    return Parsed<Room>::Refused("the room must be 0 to 99 (a floor holds 100 room numbers)");
  return room;
}

// Gives eleven digits: two zeros, building, floor, room and extra. Room 1-2-003/05 becomes
// "00010200305". The widths hold because ParseRoom limits each part.
std::string RoomRecordText(const Room& room) {
  return "00" + Digits(room.building, 2) + Digits(room.floor, 2) + Digits(room.room, 3) +
         Digits(room.extra, 2);
}

// Writes a form that ParseRoom accepts again; an extra of 0 is left out, so 1-2-003/00 comes back
// as 1-2-003.
std::string RoomName(const Room& room) {
  std::string name =
      std::to_string(room.building) + "-" + std::to_string(room.floor) + "-" + Digits(room.room, 3);
  if (room.extra != 0) name += "/" + Digits(room.extra, 2);
  return name;
}

// Room 1-2-003 gives (0 * 32 + 1) * 100 + 3 = 103, and the highest, 20-32-099, gives 63999, still
// below 65536. The extra part is not included, so rooms that differ only there share a code.
int RoomCode(const Room& room) {
  return ((room.building - 1) * 32 + (room.floor - 1)) * 100 + room.room;
}

Parsed<std::pair<Room, Room>> ParseRoomRange(std::string_view text) {
  using Result = Parsed<std::pair<Room, Room>>;
  const auto dots = text.find("..");
  if (dots == std::string_view::npos) {
    return Result::Refused("expected FIRST..LAST such as 1-2-001..1-2-020");
  }
  const auto first = ParseRoom(text.substr(0, dots));
  if (!first) return Result::Refused("first room: " + first.error());
  const auto last = ParseRoom(text.substr(dots + 2));
  if (!last) return Result::Refused("last room: " + last.error());
  // The order is that of the room codes, so a range may cross floors and buildings. Equal codes
  // pass, which allows a range of one room.
  if (RoomCode(*last) < RoomCode(*first)) return Result::Refused("the last room comes before the first");
  return std::pair{*first, *last};
}

Parsed<Date> ParseDate(std::string_view text) {
  const auto parts = Split(text, '-');
  // Two or four digits are accepted for the year; three are ruled out here because the field check
  // alone would let them through.
  const auto year = parts.size() == 3 && parts[0].size() != 3 ? DecimalField(parts[0], 2, 4) : std::nullopt;
  const auto month = parts.size() == 3 ? DecimalField(parts[1], 1, 2) : std::nullopt;
  const auto day = parts.size() == 3 ? DecimalField(parts[2], 1, 2) : std::nullopt;
  if (!year || !month || !day) {
    return Parsed<Date>::Refused("expected YY-MM-DD or YYYY-MM-DD such as 25-06-14 or 2025-06-14");
  }
  Date date{*year, *month, *day};
  // Tests the length of the text and not the value: "25" becomes 2025, while "0025" stays 25 and
  // is refused by the next check.
  if (parts[0].size() == 2) date.year += 2000;
  if (date.year < 2000 || date.year > 2099) return Parsed<Date>::Refused("the year must be 2000 to 2099");
  if (date.month < 1 || date.month > 12) return Parsed<Date>::Refused("the month must be 1 to 12");
  if (date.day < 1 || date.day > DaysInMonth(date.year, date.month)) {
    return Parsed<Date>::Refused("that month has no day " + std::to_string(date.day));
  }
  return date;
}

std::string LibraryDate(const Date& date) {
  return Digits(date.year % 100, 2) + "-" + Digits(date.month, 2) + "-" + Digits(date.day, 2);
}

Parsed<TimeOfDay> ParseTime(std::string_view text) {
  const auto parts = Split(text, ':');
  const bool shaped = parts.size() == 2 || parts.size() == 3;
  const auto hour = shaped ? DecimalField(parts[0], 1, 2) : std::nullopt;
  const auto minute = shaped ? DecimalField(parts[1], 2, 2) : std::nullopt;
  // A text without a seconds part gets 0. That also happens when the text has just one piece, but
  // then the hour is empty and the time is still refused.
  const auto second = parts.size() == 3 ? DecimalField(parts[2], 2, 2) : std::optional<int>(0);
  if (!hour || !minute || !second) {
    return Parsed<TimeOfDay>::Refused("expected HH:MM or HH:MM:SS such as 12:00 or 14:30:58");
  }
  TimeOfDay time{*hour, *minute, *second};
  if (time.hour > 23) return Parsed<TimeOfDay>::Refused("the hour must be 0 to 23");
  if (time.minute > 59) return Parsed<TimeOfDay>::Refused("the minute must be 0 to 59");
  if (time.second > 59) return Parsed<TimeOfDay>::Refused("the second must be 0 to 59");
  return time;
}

std::string LibraryTime(const TimeOfDay& time) {
  return Digits(time.hour, 2) + ":" + Digits(time.minute, 2) + ":" + Digits(time.second, 2);
}

std::pair<Date, TimeOfDay> Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The tm structure counts years from 1900 and months from 0. Its seconds may reach 60 in a leap
  // second, so they are capped at 59, the highest ParseTime accepts.
  return {Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
          TimeOfDay{local.tm_hour, local.tm_min, std::min(local.tm_sec, 59)}};
}

// Matches the whole text against the list, so "01" or "4" is refused although both are numbers.
Parsed<int> ParseLevel(std::string_view text) {
  static constexpr std::array<std::string_view, 8> kLevels{"0", "1", "2", "3", "10", "11", "12", "13"};
  for (const auto level : kLevels) {
    if (text == level) return std::stoi(std::string(level));
  }
  return Parsed<int>::Refused("expected a level: 0, 1, 2, 3, 10, 11, 12 or 13");
}

Parsed<std::string> ParseKey(std::string_view text) {
  if (text.size() != 12 || !std::all_of(text.begin(), text.end(), IsHexDigit)) {
    return Parsed<std::string>::Refused("expected 12 hexadecimal digits such as FFFFFFFFFFFF");
  }
  // Upper case gives one spelling per key, whichever way it was typed.
  return Upper(text);
}

// The sign and the 0x prefix are taken off by hand because from_chars does not skip a prefix.
// "0x1F" is read as "1F" in base 16 and gives 31. Bad form and a value out of range get different
// messages.
Parsed<std::int64_t> ParseNumber(std::string_view text, std::int64_t min, std::int64_t max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  const std::string form = "expected a whole number from " + range + " (decimal, or hexadecimal after 0x)";
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  // Eighteen decimal digits always fit in 64 bits. Eighteen hexadecimal digits may not, and then
  // from_chars reports an error and the text is refused below.
  if (digits.empty() || digits.size() > 18) return Parsed<std::int64_t>::Refused(form);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The end must be reached as well: from_chars stops quietly at the first character it cannot
  // use, so "12abc" would otherwise pass as 12.
  if (error != std::errc() || end != digits.data() + digits.size())
    return Parsed<std::int64_t>::Refused(form);
  if (negative) value = -value;
  if (value < min || value > max) return Parsed<std::int64_t>::Refused("must be " + range);
  return value;
}

namespace {
Parsed<int> ParseIntIn(std::string_view text, int min, int max) {
  const auto value = ParseNumber(text, min, max);
  if (!value) return Parsed<int>::Refused(value.error());
  // The cast loses nothing, since the value already lies between two int bounds.
  return static_cast<int>(*value);
}
}  // namespace

Parsed<int> ParsePort(std::string_view text) {
  return ParseIntIn(text, 1, 255);
}
Parsed<int> ParseBlock(std::string_view text) {
  return ParseIntIn(text, 0, 255);
}
Parsed<int> ParseSector(std::string_view text) {
  return ParseIntIn(text, 0, 39);
}
Parsed<int> ParseByte(std::string_view text) {
  return ParseIntIn(text, 0, 255);
}

// The limits count digits without the optional 0x, and the result has no prefix. A bare "0x" keeps
// its prefix and is refused because of the x.
Parsed<std::string> ParseHexText(std::string_view text, std::size_t min_digits, std::size_t max_digits) {
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  const bool all_hex = std::all_of(digits.begin(), digits.end(), IsHexDigit);
  if (!all_hex || digits.size() < min_digits || digits.size() > max_digits) {
    std::string form = "expected ";
    form += min_digits == max_digits ? std::to_string(min_digits)
                                     : std::to_string(min_digits) + " to " + std::to_string(max_digits);
    form += " hexadecimal digits";
    return Parsed<std::string>::Refused(form);
  }
  return Upper(digits);
}

Parsed<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text, std::size_t count) {
  // Asking for exactly two digits per byte makes the substr and stoi calls below unable to fail.
  const auto hex = ParseHexText(text, 2 * count, 2 * count);
  if (!hex) return Parsed<std::vector<std::uint8_t>>::Refused(hex.error());
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(std::stoi(hex->substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

bool SoundAccessBytes(std::span<const std::uint8_t> trailer) {
  return trailer.size() >= 9 && ConsistentAccessBytes(trailer[6], trailer[7], trailer[8]);
}

// Blocks below 128 lie in sectors of four, later ones in sectors of sixteen, and the trailer is
// the last of each: block 7 (7 % 4 = 3) and block 143 (143 % 16 = 15) are trailers.
bool IsTrailer(int block) {
  return block < 128 ? block % 4 == 3 : block % 16 == 15;
}
// Sectors 0 to 31 cover the first 128 blocks, so block 144 gives 32 + 16 / 16 = 33.
int SectorOf(int block) {
  return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}
int FirstBlockOf(int sector) {
  return sector < 32 ? 4 * sector : 128 + 16 * (sector - 32);
}
// Must agree with IsTrailer and FirstBlockOf: sector 33 starts at block 144 and its trailer is 128
// + 16 + 15 = 159.
int TrailerOf(int sector) {
  return sector < 32 ? 4 * sector + 3 : 128 + 16 * (sector - 32) + 15;
}

}  // namespace toblix::cli
