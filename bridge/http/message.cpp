#include "http/message.h"

#include <algorithm>
#include <cctype>

namespace toblix::bridge::http {
namespace {

const std::string* Find(const Fields& fields, std::string_view name) {
  for (const auto& [field, value] : fields) {
    if (SameName(field, name)) return &value;
  }
  return nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string Request::get_header_value(std::string_view name) const {
  const std::string* value = Find(headers, name);
  return value != nullptr ? *value : std::string();
}

bool Request::has_header(std::string_view name) const {
  return Find(headers, name) != nullptr;
}

std::size_t Request::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& field) { return SameName(field.first, name); }));
}

void Response::set_header(std::string_view name, std::string value) {
  erase_header(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::erase_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& field) { return SameName(field.first, name); });
}

bool Response::has_header(std::string_view name) const {
  return Find(headers, name) != nullptr;
}

std::string Response::get_header_value(std::string_view name) const {
  const std::string* value = Find(headers, name);
  return value != nullptr ? *value : std::string();
}

void Response::set_content(std::string content, std::string_view type) {
  body = std::move(content);
  set_header("Content-Type", std::string(type));
}

std::string PercentDecoded(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += query && c == '+' ? ' ' : c;
  }
  return out;
}

}  // namespace toblix::bridge::http
