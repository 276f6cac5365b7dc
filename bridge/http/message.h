// One HTTP request as a route sees it, and the answer it fills in. The
// server has read and bounded everything here before a route runs.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toblix::bridge::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;                              // as sent: path and query
  std::string path;                                // percent-decoded, without the query
  std::multimap<std::string, std::string> params;  // the query, decoded
  Fields headers;                                  // in the order sent
  std::string body;
  std::vector<std::string> matches;  // the route pattern's groups; [0] is the whole path

  // The first value of a header (names in any letter case), or "".
  [[nodiscard]] std::string get_header_value(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const;
  [[nodiscard]] std::size_t header_count(std::string_view name) const;
};

struct Response {
  int status = 200;
  Fields headers;
  std::string body;

  // Replaces a header of that name (in any letter case), or adds it.
  void set_header(std::string_view name, std::string value);
  void erase_header(std::string_view name);
  [[nodiscard]] bool has_header(std::string_view name) const;
  [[nodiscard]] std::string get_header_value(std::string_view name) const;
  void set_content(std::string content, std::string_view type);
};

bool SameName(std::string_view a, std::string_view b);

// %XX sequences decoded (and, in a query, '+' as a blank); a malformed
// escape stays as it is.
std::string PercentDecoded(std::string_view text, bool query);

}  // namespace toblix::bridge::http
