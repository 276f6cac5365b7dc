// The number readers of the card codecs: "%x", "%lx" and "%d" as the C
// library reads them, and the date and clock texts split into pieces, read
// apart or as date + " " + time.
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "cards/codecs.h"
#include "fuzz_input.h"
#include "utils/c_scan.h"
#include "utils/hex_text.h"

namespace {

using namespace toblix;

// The C library's reading of a terminated copy of the text, where the
// value fits 32 bits: the library must agree; beyond, it saturates.
void CompareWithCLibrary(std::string_view text) {
  const std::string terminated(text);
  errno = 0;
  const unsigned long long hex = std::strtoull(terminated.c_str(), nullptr, 16);
  const bool hex_in_range = errno == 0;
  const std::uint32_t ours_hex = ParseHexValue(text);
  FUZZ_CHECK(ours_hex == ScanHex(text));
  const ScannedNumber scanned = ScanCNumber(text, 16, false);
  const bool negative = terminated.find_first_not_of(" \t\n\v\f\r") != std::string::npos &&
                        terminated[terminated.find_first_not_of(" \t\n\v\f\r")] == '-';
  const unsigned long long magnitude = negative ? 0ULL - hex : hex;
  if (hex_in_range && magnitude <= 0xFFFFFFFFULL) {
    FUZZ_CHECK(ours_hex == static_cast<std::uint32_t>(hex));
  } else {
    FUZZ_CHECK(scanned.has_digits && ours_hex == 0xFFFFFFFFU);
  }

  errno = 0;
  const long long decimal = std::strtoll(terminated.c_str(), nullptr, 10);
  const bool decimal_in_range = errno == 0;
  const std::int32_t ours_decimal = ScanDecimal(text);
  if (decimal_in_range && decimal >= INT32_MIN && decimal <= INT32_MAX) {
    FUZZ_CHECK(ours_decimal == decimal);
  } else {
    FUZZ_CHECK(ours_decimal == (decimal < 0 ? INT32_MIN : INT32_MAX));
  }

  // HexToDec reads the first 63 characters only.
  FUZZ_CHECK(HexTextValue(text) == static_cast<std::int32_t>(ScanHex(text.substr(0, 63))));
}

void CompareJoinedAndApart(std::string_view date, std::string_view time) {
  const std::string joined = std::string(date) + " " + std::string(time);
  DateNumbers apart{};
  DateNumbers whole{};
  ParseDateNumberTexts(date, time, apart);
  ParseDateNumbers(joined, whole);
  FUZZ_CHECK(apart == whole);
  const PackedDateTime packed = PackDateTimeTexts(date, time);
  FUZZ_CHECK(packed == PackDateTime(std::span<const std::uint8_t, 6>(whole.data(), 6)));

  ParseClockNumberTexts(date, time, apart);
  ParseClockNumbers(joined, whole);
  FUZZ_CHECK(apart == whole);
}

// The packed date-time uses every one of its 32 bits: unpacking and packing
// again gives the same four bytes.
void PackedRoundTrip(std::string_view bytes) {
  PackedDateTime packed{};
  for (std::size_t i = 0; i < packed.size() && i < bytes.size(); ++i)
    packed[i] = static_cast<std::uint8_t>(bytes[i]);
  const DateTimeNumbers n = UnpackDateTime(packed);
  const std::array<std::uint8_t, 6> numbers{
      static_cast<std::uint8_t>(n.year),   static_cast<std::uint8_t>(n.month),
      static_cast<std::uint8_t>(n.day),    static_cast<std::uint8_t>(n.hour),
      static_cast<std::uint8_t>(n.minute), static_cast<std::uint8_t>(n.second)};
  FUZZ_CHECK(PackDateTime(numbers) == packed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  toblix::fuzz::FuzzInput input(data, size);
  const toblix::fuzz::HeapText first(input.Text(), false);
  const toblix::fuzz::HeapText second(input.Rest(), false);
  CompareWithCLibrary(first.View());
  CompareJoinedAndApart(first.View(), second.View());
  PackedRoundTrip(first.View());
  return 0;
}
