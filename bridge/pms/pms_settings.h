// What the PMS link does, as the [pms] section of the configuration names
// it: the link's role and peer, which encoder each FIAS encoder number is,
// how PMS room numbers become the card's rooms, and the card defaults for
// everything a key request does not carry.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forms.h"

namespace toblix::pms {

enum class Role { kServer, kClient };

// A key option letter of the KO field, and what it adds to the card.
struct KeyOption {
  enum class Kind { kRoom, kRange, kLevel };
  Kind kind = Kind::kRoom;
  cli::Room room;                         // kRoom: one more room (a pool, a gym)
  std::pair<cli::Room, cli::Room> range;  // kRange: first..last
  int level = 0;                          // kLevel: the card's level
};

struct PmsSettings {
  Role role = Role::kServer;
  std::string host = "127.0.0.1";  // server: where to listen; client: the PMS
  int port = 5010;
  std::vector<std::string> allow{"127.0.0.1"};  // server: the PMS addresses accepted
  std::map<std::string, std::string> encoders;  // FIAS KC -> configured encoder
  std::map<std::string, cli::Room> rooms;       // PMS room number -> the card's room
  std::map<char, KeyOption> key_options;        // KO letter -> what it adds
  std::string interface_type = "KC";            // IF of LD
  std::string version = "1.0";                  // V# of LD
  std::chrono::seconds keep_alive{60};
  std::chrono::seconds card_wait{30};  // card_wait_s: for the next card of a K#
  std::uint32_t first_card_number = 1;
  bool log_records = false;  // every record in and out in the service's log, guest names masked
  // Card defaults.
  int level = 0;
  std::string code16 = "0";
  cli::TimeOfDay checkout_time{12, 0, 0};
  std::string card_block = "4";
};

// The address "HOST:PORT" or "[V6]:PORT"; false when it is not one.
bool SplitAddress(std::string_view text, std::string& host, int& port);

// The room table file: "pms_room,building,floor,room[,extra]" a line, an
// optional header line naming those columns, '#' comments and blank lines.
// A room refused by the tools' room check, a PMS room named twice or a line
// of another shape is an error naming the line. Bounded: a larger file is refused.
inline constexpr std::size_t kMaxRoomsFileBytes = 4 << 20;
struct RoomsFile {
  std::map<std::string, cli::Room> rooms;
  std::string error;  // "line N: why"
};
RoomsFile ParseRoomsFile(std::string_view text);

// The card's room for a PMS room number: the table first, else the default
// rule (the last two digits the room, the digits before them the floor,
// building 1). The rule refuses what is not 3 or 4 digits and any floor the
// tools refuse (0 or above 32: its code would wrap or reach another building).
cli::Parsed<cli::Room> MapRoom(const PmsSettings& settings, std::string_view pms_room);

// A key option as the configuration writes it: "room 1-1-090",
// "range 1-1-001..1-1-020" or "level 2".
cli::Parsed<KeyOption> ParseKeyOption(std::string_view text);

}  // namespace toblix::pms
