/*
 * Takes a request's input from raw text or query parameters to checked values, or to one refusal.
 * ParseBody checks syntax, repeated names and bounds; a RequestFields then holds the object, and
 * its reader methods copy fields out while noting each name asked for and each error. Refusal
 * compares the names noted with those present, so it must come after the route has asked for all
 * the fields it knows. Reader methods return no verdict, so the values count only once Refusal
 * returns nothing.
 */
#include "request_fields.h"

#include <regex>

namespace toblix::bridge {
namespace {

// The depth of a value, counting stops once it passes the limit.
bool WithinBounds(const Json& value, int depth, std::string& why) {
  // The body is level 1, a list in it 2 and the list's entries 3. In {"rooms": [["a"]]} the text
  // "a" lies on level 4 and is refused. Testing before descending also keeps the recursion to four
  // calls, however deep the body is.
  if (depth > kMaxDepth) {
    why = "the body nests deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  if (value.is_string() && value.get_ref<const std::string&>().size() > kMaxTextLength) {
    why = "a text is longer than " + std::to_string(kMaxTextLength) + " characters";
    return false;
  }
  if (value.is_array() && value.size() > kMaxListLength) {
    why = "a list holds more than " + std::to_string(kMaxListLength) + " entries";
    return false;
  }
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (!WithinBounds(item, depth + 1, why)) return false;
    }
  }
  return true;
}

// A JSON scalar as the text an option would carry; false for anything else.
bool AsText(const Json& value, std::string& text) {
  if (value.is_string()) {
    text = value.get<std::string>();
    return true;
  }
  if (value.is_number_integer()) {
    text = std::to_string(value.get<std::int64_t>());
    return true;
  }
  return false;
}

}  // namespace

RequestFields::RequestFields(Json body) : fields_(std::move(body)) {}

RequestFields::RequestFields(const std::multimap<std::string, std::string>& params)
    : fields_(Json::object()) {
  for (const auto& [name, value] : params) {
    if (fields_.contains(name)) {
      // The first value stays in fields_, but the recorded error makes Refusal turn the request
      // down, so neither value wins.
      Fail(name, "given more than once");
      continue;
    }
    fields_[name] = value;
  }
}

const Json* RequestFields::Find(std::string_view name) {
  // Noted even when the field is absent, since this set means "known to the route". Has does not
  // add to it: a field tested only with Has is still reported as unknown.
  read_.emplace(name);
  const auto it = fields_.find(std::string(name));
  return it == fields_.end() ? nullptr : &*it;
}

bool RequestFields::Has(std::string_view name) const {
  return fields_.contains(std::string(name));
}

void RequestFields::Fail(std::string_view name, std::string why) {
  errors_.emplace_back(std::string(name), std::move(why));
}

void RequestFields::Text(std::string_view name, std::string& out, const Check& check) {
  const Json* value = Find(name);
  // An absent field is no error and leaves out as it was, so the caller's default stands. A failed
  // check leaves it untouched too.
  if (value == nullptr) return;
  std::string text;
  if (!AsText(*value, text)) return Fail(name, "expected a text or a whole number");
  if (const std::string why = check(text); !why.empty()) return Fail(name, why);
  out = std::move(text);
}

void RequestFields::Key(std::string_view name, std::string& out) {
  const Json* value = Find(name);
  if (value == nullptr) return;
  // Unlike Text, a JSON number is refused here: it could not carry a key's leading zeros.
  if (!value->is_string()) return Fail(name, "expected 12 hexadecimal digits in a text");
  const auto key = cli::ParseKey(value->get<std::string>());
  if (!key) return Fail(name, key.error());
  out = *key;
}

void RequestFields::Flag(std::string_view name, bool& out) {
  const Json* value = Find(name);
  if (value == nullptr) return;
  // A bare JSON 1 or 0 is refused; the digits count only as texts, the form in which query
  // parameters arrive.
  if (value->is_boolean()) {
    out = value->get<bool>();
    return;
  }
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (text == "true" || text == "1" || text == "false" || text == "0") {
      out = text == "true" || text == "1";
      return;
    }
  }
  Fail(name, "expected true or false");
}

void RequestFields::Texts(std::string_view name, std::vector<std::string>& out, const Check& check) {
  const Json* value = Find(name);
  if (value == nullptr) return;
  const Json list = value->is_array() ? *value : Json::array({*value});
  // A list that is present replaces the default, even when empty. If a later entry fails, out
  // keeps the entries before it.
  out.clear();
  for (const auto& item : list) {
    std::string text;
    if (!AsText(item, text)) return Fail(name, "expected a text or a list of texts");
    if (const std::string why = check(text); !why.empty()) return Fail(name, "'" + text + "': " + why);
    out.push_back(std::move(text));
  }
}

void RequestFields::Require(std::string_view name) {
  read_.emplace(name);
  // Tests presence only: {"room": null} passes here and is refused by the method that reads it.
  // Those methods stay silent on a missing field, so it is reported once.
  if (!Has(name)) Fail(name, "required");
}

std::optional<Problem> RequestFields::Refusal() const {
  Json unknown = Json::array();
  for (const auto& [name, value] : fields_.items()) {
    // Unknown names are answered first and alone. With an unknown field and a malformed one, the
    // caller gets 422 and sees the 400 only after removing the unknown field.
    if (read_.find(name) == read_.end()) unknown.push_back(name);
  }
  if (!unknown.empty()) {
    std::string list;
    for (const auto& name : unknown) list += (list.empty() ? "" : ", ") + name.get<std::string>();
    return Problem{422, "unknown field: " + list, std::nullopt, {{"unknown_fields", unknown}}};
  }
  if (errors_.empty()) return std::nullopt;
  Json errors = Json::array();
  std::string detail;
  for (const auto& [name, why] : errors_) {
    errors.push_back({{"field", name}, {"detail", why}});
    detail += (detail.empty() ? "" : "; ") + name + ": " + why;
  }
  return Problem{400, detail, std::nullopt, {{"errors", errors}}};
}

std::optional<Problem> ParseBody(const std::string& text, Json& body) {
  // A blank body is not valid JSON, yet is accepted as an object without fields, so Require can
  // name what is missing.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    body = Json::object();
    return std::nullopt;
  }
  // A field given twice is refused: which of the two would count is a guess
  // the caller never sees ({"room": "1-2-003", "room": "9-9-099"}).
  std::vector<std::set<std::string>> objects;
  std::string twice;
  const Json::parser_callback_t callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    // One set of names for each object still open, the innermost last. {"a": {"x": 1}, "x": 2}
    // passes because the two "x" fall into different sets. This must happen during parsing, as the
    // finished object holds each name once.
    if (event == Json::parse_event_t::object_start) objects.emplace_back();
    if (event == Json::parse_event_t::object_end && !objects.empty()) objects.pop_back();
    if (event == Json::parse_event_t::key && !objects.empty() && twice.empty()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (!objects.back().insert(key).second) twice = key;
    }
    return true;
  };
  body = Json::parse(text, callback, false);
  if (body.is_discarded()) return Problem{400, "the body is not valid JSON", std::nullopt, {}};
  if (!twice.empty()) {
    return Problem{400,
                   twice + ": given more than once",
                   std::nullopt,
                   {{"errors", Json::array({{{"field", twice}, {"detail", "given more than once"}}})}}};
  }
  if (!body.is_object()) return Problem{400, "the body must be a JSON object", std::nullopt, {}};
  if (std::string why; !WithinBounds(body, 1, why)) return Problem{400, why, std::nullopt, {}};
  return std::nullopt;
}

std::string FieldWords(std::string message, const std::vector<std::pair<std::string, std::string>>& renames) {
  for (const auto& [option, field] : renames) {
    // The lookahead matches whole options only: a rename of "--card" leaves "--card-number" alone.
    // The option is used as a pattern, so regex special characters in it would take effect.
    const std::regex whole(option + "(?![a-z0-9-])");
    message = std::regex_replace(message, whole, field);
  }
  static const std::regex kOption("--([a-z0-9]+)-?([a-z0-9]*)-?([a-z0-9]*)");
  std::string out;
  std::smatch match;
  std::string rest = message;
  // Joins up to three words with underscores: in "--date-mode 2" the groups are "date", "mode" and
  // an empty one, giving "date_mode".
  while (std::regex_search(rest, match, kOption)) {
    out += match.prefix();
    std::string name = match[1];
    if (match[2].length() > 0) name += "_" + match[2].str();
    if (match[3].length() > 0) name += "_" + match[3].str();
    out += name;
    // The match points into rest, so its prefix and groups must be copied out before this
    // assignment.
    rest = match.suffix();
  }
  return out + rest;
}

}  // namespace toblix::bridge
