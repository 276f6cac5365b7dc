// The installation card: sector 15's three data blocks, with no card header,
// written with the card's factory transport key.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "cards/codecs.h"

namespace toblix {

inline constexpr std::uint8_t kInstallFirstBlock = 60;
inline constexpr std::int32_t kInstallBlocks = 3;

struct InstallationArguments {
  std::uint8_t byte38 = 0;                  // argument 2
  std::int32_t clock_flag = 0;              // argument 3: exactly 1 sets bit 7 of byte 45
  std::string_view key;                     // argument 4: the system's sector key, scrambled into bytes 32-37
  std::string_view hex5;                    // bytes 2-3
  std::array<std::string_view, 8> hex24{};  // arguments 7, 8, 9, 10, 14, 11, 12, 13: bytes 4-27
  std::string_view date;                    // argument 15
  std::string_view time;                    // argument 16
  std::uint8_t byte30 = 0;                  // argument 20
  std::uint16_t word28 = 0;                 // argument 21
  std::int32_t option22 = 0;
  std::int32_t option23 = 0;
  std::int32_t option24 = 0;
  std::int32_t option26 = 0;
  std::int32_t option29 = 0;
  std::int32_t option30 = 0;
  std::int32_t option32 = 0;
};

// Shift each character's low four bits in: two decimal digits make a BCD
// byte; of a longer field the last two count; an empty field gives 0.
std::uint8_t PackBcdDigits(std::string_view field) noexcept;

// Day of the week of 20yy-mm-dd, 1 = Monday to 7 = Sunday (Zeller).
std::int32_t Weekday(std::int32_t year, std::int32_t month, std::int32_t day) noexcept;

// Byte 1: seven option bits, three of them set by a 0 argument.
std::uint8_t InstallOptions(const InstallationArguments& arguments) noexcept;

CardImage BuildInstallationCard(const InstallationArguments& arguments) noexcept;

}  // namespace toblix
