#include "log_line.h"

namespace toblix::bridge {

std::string EscapedForLog(std::string_view line) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(line.size());
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E && byte != '\\') {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::function<void(const std::string&)> EscapingLog(std::function<void(const std::string&)> write) {
  return [write = std::move(write)](const std::string& line) { write(EscapedForLog(line)); };
}

}  // namespace toblix::bridge
