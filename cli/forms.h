// The argument forms people type (rooms, dates, levels, keys, numbers) and
// the texts the library takes for them. Pure functions: a value, or a message
// that says which form was expected.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toblix::cli {

// A parsed value or the reason it was refused (the form expected).
template <typename T>
class Parsed {
 public:
  Parsed(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Parsed Refused(std::string why) {
    Parsed p;
    p.error_ = std::move(why);
    return p;
  }
  explicit operator bool() const { return value_.has_value(); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  Parsed() = default;
  std::optional<T> value_;
  std::string error_;
};

// A malformed argument: printed as is, exit status 2, no library call.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Unwraps a parsed value or throws a UsageError naming the option and the text given.
template <typename T>
T Require(std::string_view option, std::string_view text, const Parsed<T>& parsed) {
  if (!parsed) {
    throw UsageError(std::string(option) + " '" + std::string(text) + "': " + parsed.error());
  }
  return *parsed;
}

// --room BUILDING-FLOOR-ROOM[/EXTRA], e.g. 1-2-003 or 1-2-003/05.
struct Room {
  int building = 0;
  int floor = 0;
  int room = 0;
  int extra = 0;
  bool operator==(const Room&) const = default;
};
Parsed<Room> ParseRoom(std::string_view text);
// The 11-character room record "00BBFFRRREE" (positions 1-2 are not read).
std::string RoomRecordText(const Room& room);
// "1-2-003/05", the form ParseRoom reads (extra number only when not 0).
std::string RoomName(const Room& room);
// The 16-bit room code a lock uses: ((building-1)*32 + floor-1)*100 + room.
int RoomCode(const Room& room);

// --range FIRST..LAST, each a room.
Parsed<std::pair<Room, Room>> ParseRoomRange(std::string_view text);

// YY-MM-DD or YYYY-MM-DD, years 2000 to 2099, a real calendar day.
struct Date {
  int year = 2000;  // full year
  int month = 1;
  int day = 1;
  bool operator==(const Date&) const = default;
};
Parsed<Date> ParseDate(std::string_view text);
std::string LibraryDate(const Date& date);  // always "YY-MM-DD"

// HH:MM or HH:MM:SS.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const TimeOfDay&) const = default;
};
Parsed<TimeOfDay> ParseTime(std::string_view text);
std::string LibraryTime(const TimeOfDay& time);  // always "HH:MM:SS"

// The current local date and time, for the cards whose date defaults to now.
std::pair<Date, TimeOfDay> Now();

// Levels by their numbers: 0, 1, 2, 3, 10, 11, 12, 13.
Parsed<int> ParseLevel(std::string_view text);

// A sector key: exactly 12 hexadecimal digits; given back in upper case.
Parsed<std::string> ParseKey(std::string_view text);

// A whole number in decimal, or in hexadecimal after 0x, within [min, max].
Parsed<std::int64_t> ParseNumber(std::string_view text, std::int64_t min, std::int64_t max);
Parsed<int> ParsePort(std::string_view text);    // 1 to 255
Parsed<int> ParseBlock(std::string_view text);   // 0 to 255
Parsed<int> ParseSector(std::string_view text);  // 0 to 39
Parsed<int> ParseByte(std::string_view text);    // 0 to 255

// Hexadecimal digits only (an optional 0x in front), min to max digits; given
// back in upper case without the prefix.
Parsed<std::string> ParseHexText(std::string_view text, std::size_t min_digits, std::size_t max_digits);
// Exactly count bytes as 2 * count hexadecimal digits.
Parsed<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text, std::size_t count);

// Whether a trailer's access bytes (6-8) hold each bit beside its inverted
// copy, as FormatNewCard demands: a trailer that breaks this (all zeros, say)
// locks its sector for good once written.
bool SoundAccessBytes(std::span<const std::uint8_t> trailer);

// Card geometry of the MIFARE Classic layout: sectors 0-31 of 4 blocks, 32-39 of 16.
bool IsTrailer(int block);
int SectorOf(int block);
int FirstBlockOf(int sector);
int TrailerOf(int sector);

}  // namespace toblix::cli
