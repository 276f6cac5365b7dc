// Reading a request's fields: a JSON body or query parameters, checked field
// by field with the CLI's own parsers before anything reaches the library.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "problem.h"

namespace toblix::bridge {

// Limits on what a body may hold, beyond its size.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;
inline constexpr int kMaxDepth = 3;  // the object, a list in it, and no deeper
inline constexpr std::size_t kMaxTextLength = 64;
inline constexpr std::size_t kMaxListLength = 16;

// Checks one text with a CLI parser: empty when it is well-formed, else the form expected.
using Check = std::function<std::string(std::string_view)>;

// Reads the fields a route knows and remembers every error; what was never
// asked for is an unknown field.
class RequestFields {
 public:
  // Fields from a JSON object.
  explicit RequestFields(Json body);
  // Fields from query parameters (texts only).
  explicit RequestFields(const std::multimap<std::string, std::string>& params);

  // A text (a JSON string or whole number) into out, when present.
  void Text(std::string_view name, std::string& out, const Check& check);
  // A flag: a JSON true or false (in a query: true, false, 1 or 0).
  void Flag(std::string_view name, bool& out);
  // A list of texts (or one text), each checked.
  void Texts(std::string_view name, std::vector<std::string>& out, const Check& check);
  // A key: checked like any text, but never repeated in an error.
  void Key(std::string_view name, std::string& out);
  // Marks a field as missing when it is not there.
  void Require(std::string_view name);
  [[nodiscard]] bool Has(std::string_view name) const;

  // The refusal for what was read, if any: 422 unknown fields, 400 malformed ones.
  [[nodiscard]] std::optional<Problem> Refusal() const;

  void Fail(std::string_view name, std::string why);

 private:
  const Json* Find(std::string_view name);
  Json fields_;
  std::set<std::string, std::less<>> read_;
  std::vector<std::pair<std::string, std::string>> errors_;
};

// A body as the bridge accepts it: a JSON object within the depth, text and
// list bounds (an empty body is an empty object); or the 400 that refuses it.
std::optional<Problem> ParseBody(const std::string& text, Json& body);

// The field names of the CLI's options in a CLI message ("--date-mode 2" to
// "date_mode 2"), renamed where the API names a field differently.
std::string FieldWords(std::string message, const std::vector<std::pair<std::string, std::string>>& renames);

}  // namespace toblix::bridge
