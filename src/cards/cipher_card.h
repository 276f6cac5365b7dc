// The cipher card: a service header whose level also chooses a room entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "cards/card_header.h"

namespace toblix {

struct CipherCardArguments {
  HeaderTexts header;
  std::string_view rooms;  // one room record, read for levels 1, 2 and 3
  std::string_view date;
  std::string_view time;
  std::int32_t level = 0;
};

// Three blocks; 101 for a level outside 0-3 and 10-13, or a room record it
// must read that is not there or not decimal.
CardBuild BuildCipherCard(const CipherCardArguments& arguments) noexcept;

}  // namespace toblix
