// The decoder of what ReadMessage reads: any three blocks give texts that
// fit the host's buffers (Code16 4 characters, the date 9) and a level code
// the readers know.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "reading/card_content.h"

namespace {

using namespace toblix;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLowerHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f');
}

// "YY-MM-DD", or "YYY-MM-DD" for a year field of 100 or more.
void CheckDate(std::string_view date) {
  FUZZ_CHECK(date.size() == 8 || date.size() == 9);
  const std::size_t year_digits = date.size() - 6;
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool dash = i == year_digits || i == year_digits + 3;
    FUZZ_CHECK(dash ? date[i] == '-' : IsDigit(date[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CardBlocks blocks{};
  std::copy_n(data, std::min(size, blocks.size()), blocks.begin());
  const CardContent content = DecodeCardContent(blocks);

  const std::string_view code16 = content.code16.View();
  FUZZ_CHECK(!code16.empty() && code16.size() <= 4);
  FUZZ_CHECK(std::all_of(code16.begin(), code16.end(), IsLowerHexDigit));
  FUZZ_CHECK(code16.size() == 1 || code16[0] != '0');
  FUZZ_CHECK(code16 == FormatCode16(static_cast<std::uint16_t>(blocks[0] | blocks[1] << 8)).View());

  constexpr std::int32_t kLevels[] = {0, 1, 2, 3, 10, 11, 12, 13};
  FUZZ_CHECK(std::find(std::begin(kLevels), std::end(kLevels), content.level) != std::end(kLevels));

  // Date modes 0, 1, 2 and 5 carry a date field; the others none.
  const unsigned date_mode = blocks[3] >> 5;
  FUZZ_CHECK(content.date.has_value() == (date_mode <= 2 || date_mode == 5));
  if (content.date) CheckDate(content.date->View());
  return 0;
}
