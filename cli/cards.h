// The issuing commands' options as typed, and the library arguments they
// become. Pure: Prepare* checks every option and throws a UsageError naming
// the first one that is malformed, before anything talks to the encoder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "forms.h"

namespace toblix::cli {

// Options every card shares; empty texts take the defaults documented in --help.
struct CardOptions {
  std::string port;  // empty: TOBLIX_PORT
  std::string card_number = "0";
  std::string block = "4";
  bool diversify = false;
  std::string key = "FFFFFFFFFFFF";
  std::string code16 = "0";
  std::string code24 = "0";
  std::string date;  // empty: today (the guest card requires it)
  std::string time;  // empty: now (the guest card: 12:00)
  std::string level = "0";
};

struct CardCall {
  std::int32_t port = 3;
  std::int32_t card_number = 0;
  std::int32_t block = 4;
  std::int32_t diversify = 0;
  std::string key, code16, code24;
  std::string date, time;  // "YY-MM-DD", "HH:MM:SS"
  std::int32_t level = 0;
};

struct GuestOptions : CardOptions {
  std::vector<std::string> rooms;   // --room, one record each
  std::vector<std::string> ranges;  // --range FIRST..LAST, two records each
  std::string list_mode;            // empty: chosen from the rooms given
  std::string date_mode = "0";
  std::string second_date, second_time;
  std::string date_bytes = "0,0,0";  // date mode 1: three bytes stored complemented
  std::string mode_bits = "0";
  bool option1 = false;
  bool option0 = false;
  std::string type_byte = "0";
  bool no_room = false;             // a card for no room, asked for by name
  bool allow_wrapped_room = false;  // rooms whose code wraps or lies past the every-room card's
};

struct KeyCardCall {
  CardCall card;
  std::string rooms;  // the room records, 11 characters each
  std::string second_date, second_time;
  std::int32_t mode_bits = 0, list_mode = 0, record_count = 0, date_mode = 0;
  std::array<std::int32_t, 3> date_bytes{};
  std::int32_t option1 = 0, option0 = 0, type_byte = 0;
};

// The list modes of a guest card: what its room list holds.
enum ListMode { kOneRoom = 0, kRoomSpan = 1, kRoomList = 2, kRangeList = 3, kNoRoom = 4 };

// The room records a guest card holds at most (more would spill past the card's three blocks).
inline constexpr std::size_t kMaxListedRooms = 10;
inline constexpr std::size_t kMaxListedRanges = 9;

CardCall PrepareCard(const CardOptions& options, bool date_required);
KeyCardCall PrepareGuest(const GuestOptions& options);

// clear and checkout: a type byte; stop: a 16-bit value; blacklist: a value and a flag.
struct ServiceOptions : CardOptions {
  std::string type_byte = "0";
  std::string value = "0";
  bool flag = false;
  std::string room;  // cipher: one room (levels 1, 2, 3)
  bool allow_wrapped_room = false;
};
struct ServiceCall {
  CardCall card;
  std::int32_t type_byte = 0;
  std::int64_t value = 0;
  std::int32_t flag = 0;
  std::string room;  // one room record
};
enum class ServiceKind { kClear, kCheckout, kStop, kBlacklist, kCipher, kDelete, kClock };
ServiceCall PrepareService(ServiceKind kind, const ServiceOptions& options);

// The data-register card: its header, with two values a lock reads back.
struct DataRegisterOptions : CardOptions {
  std::string word22 = "0";  // 16 bits to bytes 22-23
  std::string half24 = "0";  // halved into bytes 24-25
};
struct DataRegisterCall {
  CardCall card;
  std::int32_t word22 = 0, half24 = 0;
};
DataRegisterCall PrepareDataRegister(const DataRegisterOptions& options);

// The installation card: blocks 60-62, always with the transport key.
struct InstallOptions {
  std::string port;  // empty: TOBLIX_PORT
  std::string key;   // the system key the card carries to the locks (required)
  std::string code16 = "0";
  std::vector<std::string> values;  // up to eight 24-bit hex values, in card order
  std::string byte38 = "0", byte30 = "0", word28 = "0";
  bool clock_flag = false;
  std::string options = "0x43";  // the option byte, bits 0-6
  std::string date, time;        // empty: now
};
struct InstallCall {
  std::int32_t port = 3;
  std::string key, code16;
  std::array<std::string, 8> values;  // in card order: bytes 4-6, 7-9, ..., 25-27
  std::int32_t byte38 = 0, byte30 = 0, word28 = 0, clock_flag = 0;
  // The option arguments 22, 23, 24, 26, 29, 30, 32 that give the option byte.
  std::int32_t option22 = 0, option23 = 0, option24 = 0, option26 = 0, option29 = 0, option30 = 0,
               option32 = 0;
  std::string date, time;
};
InstallCall PrepareInstall(const InstallOptions& options);

}  // namespace toblix::cli
