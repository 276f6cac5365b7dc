#include "cards/installation_card.h"

#include <algorithm>
#include <span>

#include "cards/card_header.h"
#include "keys/sector_key.h"
#include "utils/c_scan.h"

namespace toblix {
namespace {

struct OptionBit {
  std::int32_t InstallationArguments::*argument;
  std::uint8_t bit;
  bool set_by_zero;
};

constexpr std::array<OptionBit, 7> kOptionBits{{
    {&InstallationArguments::option22, 0, true},
    {&InstallationArguments::option29, 1, true},
    {&InstallationArguments::option24, 2, false},
    {&InstallationArguments::option30, 3, false},
    {&InstallationArguments::option26, 4, false},
    {&InstallationArguments::option32, 5, false},
    {&InstallationArguments::option23, 6, true},
}};

// A date or time text is cut by position: characters 1-2, 4-5 and 7 to the
// end; the separators at 3 and 6 are not read. A field beyond the end of a
// short text is empty.
constexpr std::array<std::size_t, 3> kFieldStarts{0, 3, 6};

std::string_view Field(std::string_view text, std::size_t index) noexcept {
  const std::size_t start = kFieldStarts[index];
  if (start >= text.size()) return {};
  return index + 1 < kFieldStarts.size() ? text.substr(start, 2) : text.substr(start);
}

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::uint8_t PackBcdDigits(std::string_view field) noexcept {
  std::uint8_t value = 0;
  for (const char c : field)
    value = static_cast<std::uint8_t>((value << 4) | (static_cast<std::uint8_t>(c) & 0x0F));
  return value;
}

std::int32_t Weekday(std::int32_t year, std::int32_t month, std::int32_t day) noexcept {
  std::int64_t y = year, m = month;
  if (m == 1 || m == 2) {  // January and February count as months 13 and 14 of the year before
    m += 12;
    y -= 1;
  }
  // 36 settles the century for the years 2000 to 2099.
  const std::int64_t w = FloorDivide(26 * (m + 1), 10) + y + FloorDivide(y, 4) + day - 36;
  const std::int64_t r = ((w % 7) + 7) % 7;
  return r == 0 ? 7 : static_cast<std::int32_t>(r);
}

std::uint8_t InstallOptions(const InstallationArguments& a) noexcept {
  std::uint8_t options = 0;
  for (const auto& option : kOptionBits) {
    const bool is_zero = a.*option.argument == 0;
    if (is_zero == option.set_by_zero) options = static_cast<std::uint8_t>(options | (1U << option.bit));
  }
  return options;
}

CardImage BuildInstallationCard(const InstallationArguments& a) noexcept {
  CardImage image{};
  const std::span<std::uint8_t> bytes(image);
  image[0] = 0xAA;
  image[1] = InstallOptions(a);
  StoreLittleEndian16(bytes.subspan(2, 2), ParseHexValue(a.hex5));
  for (std::size_t i = 0; i < a.hex24.size(); ++i) {
    StoreBigEndian(bytes.subspan(4 + 3 * i, 3), ParseHexValue(a.hex24[i]) & 0xFFFFFF, 3);
  }
  StoreLittleEndian16(bytes.subspan(28, 2), a.word28);
  image[30] = a.byte30;

  SectorKey key{};
  ParseHexKey(a.key, key, 12);
  ScrambleKey(key);
  std::copy(key.begin(), key.end(), bytes.begin() + 32);
  image[38] = a.byte38;

  // The clock: seconds, minutes, hours, day, month, year in BCD, then the weekday.
  for (std::size_t i = 0; i < 3; ++i) {
    image[41 - i] = PackBcdDigits(Field(a.time, i));
    image[44 - i] = PackBcdDigits(Field(a.date, i));
  }
  const std::int32_t weekday =
      Weekday(ScanDecimal(Field(a.date, 0)), ScanDecimal(Field(a.date, 1)), ScanDecimal(Field(a.date, 2)));
  image[45] = static_cast<std::uint8_t>((weekday & 7) | (a.clock_flag == 1 ? 0x80 : 0));
  image[46] = 0;
  image[47] = 8;
  return image;
}

}  // namespace toblix
