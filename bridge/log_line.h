// A log line as it is written: every byte that is not printable ASCII (CR,
// LF, ESC and the other control bytes, and everything above 0x7E), and the
// backslash itself, as \xNN. What a caller put in a path or a header can then
// neither start a forged line nor reach a terminal as an escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace toblix::bridge {

std::string EscapedForLog(std::string_view line);

}  // namespace toblix::bridge
