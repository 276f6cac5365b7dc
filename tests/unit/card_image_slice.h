// Card images compared as runs of ints, so that a failing test prints numbers.
#pragma once

#include <vector>

#include "cards/codecs.h"

namespace toblix {

using Bytes = std::vector<int>;

inline Bytes Slice(const CardImage& image, std::size_t from, std::size_t count) {
  return Bytes(image.begin() + static_cast<std::ptrdiff_t>(from),
               image.begin() + static_cast<std::ptrdiff_t>(from + count));
}

}  // namespace toblix
