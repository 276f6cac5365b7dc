// A log line as it is written: every byte that is not printable ASCII (CR,
// LF, ESC and the other control bytes, and everything above 0x7E), and the
// backslash itself, as \xNN. What a caller put in a path or a header can then
// neither start a forged line nor reach a terminal as an escape sequence.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace toblix::bridge {

std::string EscapedForLog(std::string_view line);

// A log that escapes every line it is given before it writes it: the one log
// the service hands to every part of it.
std::function<void(const std::string&)> EscapingLog(std::function<void(const std::string&)> write);

}  // namespace toblix::bridge
