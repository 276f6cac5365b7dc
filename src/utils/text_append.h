// AppendTex: text appended to a file, all of it or none of it.
#pragma once

#include <string_view>

#include "link/result_codes.h"

namespace toblix {

// Appends the bytes of text (no terminator, no line break) to the file,
// creating it when it does not exist, and syncs it to the device. 0 when the
// whole text is in the file; otherwise 301 and the text is not in it: a file
// this call created is removed again, an existing one cut back to its former
// length (should even that fail, the bytes that did get written stay). Only
// what this call created or appended is ever removed or cut: a name that
// another process takes meanwhile is appended to as found, and a link that
// leads nowhere gives 301 and stays as it is. An existing file is never
// truncated. file_name must not be null.
ResultCode AppendText(const char* file_name, std::string_view text) noexcept;

}  // namespace toblix
