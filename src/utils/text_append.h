// AppendTex: text appended to a file, all of it or none of it.
#pragma once

#include <string_view>

#include "link/result_codes.h"

namespace toblix {

// Appends the bytes of text (no terminator, no line break) to the file,
// creating it when it does not exist. 0 when the whole text was appended;
// otherwise 301 with the file left as it was: a file this call created is
// removed again, an existing one cut back to its former length. An existing
// file is never truncated. file_name must not be null.
ResultCode AppendText(const char* file_name, std::string_view text) noexcept;

}  // namespace toblix
