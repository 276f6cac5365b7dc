// The guest key card: the common header, a date field in date mode 0-2 and
// a room list in list mode 0-4.
#pragma once

#include <cstdint>
#include <string_view>

#include "cards/card_header.h"

namespace toblix {

struct KeyCardArguments {
  HeaderTexts header;
  std::uint8_t first_block = 0;
  std::string_view rooms;
  std::string_view second_date;  // date mode 2 only
  std::string_view second_time;
  std::string_view date;
  std::string_view time;
  std::int32_t level = 0;
  std::int32_t mode_bits = 0;  // low 2 bits: bits 1-0 of the ModeByte
  std::int32_t list_mode = 0;
  std::int32_t record_count = 0;
  std::int32_t date_mode = 0;
  std::uint8_t extra1 = 0;  // date mode 1 only
  std::uint8_t extra2 = 0;
  std::uint8_t extra3 = 0;
  bool option1 = false;  // bit 1 of the CardType
  bool option0 = false;  // bit 0 of the CardType
  std::uint8_t type_byte = 0;
};

// Two blocks (list modes 0, 1, 4) or three (2, 3); 101 when the room list
// refuses its arguments.
CardBuild BuildKeyCard(const KeyCardArguments& arguments) noexcept;

}  // namespace toblix
