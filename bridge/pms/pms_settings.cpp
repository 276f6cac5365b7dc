#include "pms_settings.h"

#include <algorithm>
#include <cctype>

#include "rooms.h"

namespace toblix::pms {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto end = text.find(separator, at);
    parts.push_back(Trim(text.substr(at, end == std::string_view::npos ? end : end - at)));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A PMS room number as the table and the KR's RN carry it: letters, digits, '-', '.', '_'.
bool IsPmsRoom(std::string_view text) {
  return !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace

bool SplitAddress(std::string_view text, std::string& host, int& port) {
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) return false;
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  const auto number = cli::ParseNumber(port_text, 1, 65535);
  if (!number || host.empty() || !AllDigits(port_text)) return false;
  port = static_cast<int>(*number);
  return true;
}

RoomsFile ParseRoomsFile(std::string_view text) {
  RoomsFile file;
  if (text.size() > kMaxRoomsFileBytes) {
    file.error = "larger than " + std::to_string(kMaxRoomsFileBytes) + " bytes";
    return file;
  }
  std::size_t number = 0;
  for (const auto raw : SplitOn(text, '\n')) {
    ++number;
    const auto line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto columns = SplitOn(line, ',');
    const auto fail = [&](const std::string& why) {
      file.rooms.clear();
      file.error = "line " + std::to_string(number) + ": " + why;
      return file;
    };
    if (number == 1 && columns.front() == "pms_room") continue;  // the header line
    if (columns.size() != 4 && columns.size() != 5) {
      return fail("expected pms_room,building,floor,room[,extra]");
    }
    if (!IsPmsRoom(columns[0]))
      return fail("the PMS room '" + std::string(columns[0]) + "' is not a room number");
    std::string room_text =
        std::string(columns[1]) + "-" + std::string(columns[2]) + "-" + std::string(columns[3]);
    if (columns.size() == 5) room_text += "/" + std::string(columns[4]);
    const auto room = cli::ParseRoom(room_text);
    if (!room) return fail("room " + std::string(columns[0]) + ": " + room.error());
    // A room whose card would hold another room's code never enters the table.
    if (const auto judged = cli::JudgeRoom(*room); judged.verdict != cli::RoomVerdict::kAccepted) {
      return fail("room " + std::string(columns[0]) + ": " + judged.why);
    }
    if (!file.rooms.emplace(std::string(columns[0]), *room).second) {
      return fail("the PMS room " + std::string(columns[0]) + " is named twice");
    }
  }
  return file;
}

cli::Parsed<cli::Room> MapRoom(const PmsSettings& settings, std::string_view pms_room) {
  using Result = cli::Parsed<cli::Room>;
  const auto listed = settings.rooms.find(std::string(pms_room));
  if (listed != settings.rooms.end()) return listed->second;
  if (!AllDigits(pms_room) || pms_room.size() < 3 || pms_room.size() > 4) {
    return Result::Refused("unknown room " + std::string(pms_room) +
                           ": not in the room table, and not 3 or 4 digits (floor and room)");
  }
  const std::string floor(pms_room.substr(0, pms_room.size() - 2));
  const std::string room = "0" + std::string(pms_room.substr(pms_room.size() - 2));
  const auto mapped = cli::ParseRoom("1-" + floor + "-" + room);
  if (!mapped) return Result::Refused("unknown room " + std::string(pms_room) + ": " + mapped.error());
  // The tools' own check: a room whose card would hold another room's code is no room.
  if (const auto judged = cli::JudgeRoom(*mapped); judged.verdict != cli::RoomVerdict::kAccepted) {
    return Result::Refused("unknown room " + std::string(pms_room) + ": " + judged.why);
  }
  return mapped;
}

cli::Parsed<KeyOption> ParseKeyOption(std::string_view text) {
  using Result = cli::Parsed<KeyOption>;
  const auto words = SplitOn(Trim(text), ' ');
  if (words.size() != 2)
    return Result::Refused("expected 'room B-F-RRR', 'range B-F-RRR..B-F-RRR' or 'level N'");
  KeyOption option;
  if (words[0] == "room") {
    const auto room = cli::ParseRoom(words[1]);
    if (!room) return Result::Refused("room: " + room.error());
    option.kind = KeyOption::Kind::kRoom;
    option.room = *room;
  } else if (words[0] == "range") {
    const auto range = cli::ParseRoomRange(words[1]);
    if (!range) return Result::Refused("range: " + range.error());
    option.kind = KeyOption::Kind::kRange;
    option.range = *range;
  } else if (words[0] == "level") {
    const auto level = cli::ParseLevel(words[1]);
    if (!level) return Result::Refused("level: " + level.error());
    option.kind = KeyOption::Kind::kLevel;
    option.level = *level;
  } else {
    return Result::Refused("expected 'room B-F-RRR', 'range B-F-RRR..B-F-RRR' or 'level N'");
  }
  return option;
}

}  // namespace toblix::pms
