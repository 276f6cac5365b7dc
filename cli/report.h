// What a command tells its user: fields, tables and the result, rendered as
// readable text or, with --json, as one JSON object for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "results.h"

namespace toblix::cli {

using Scalar = std::variant<std::string, std::int64_t, bool>;

std::string JsonQuote(std::string_view text);
std::string JsonScalar(const Scalar& value);

class Report {
 public:
  explicit Report(std::string command) : command_(std::move(command)) {}

  void Heading(std::string text);  // text only
  void Note(std::string text);     // text only
  void Field(std::string key, std::string label, Scalar value);
  // A table: column keys (JSON) and labels (text), rows of cells.
  void Table(std::string key, std::vector<std::string> keys, std::vector<std::string> labels,
             std::vector<std::vector<Scalar>> rows);
  // Text lines kept verbatim (a hex dump), under a JSON key as an array of strings.
  void Lines(std::string key, std::vector<std::string> lines);
  // The library's result: "result: 212: writing a block ..." and "result"/"meaning" in JSON.
  void Result(std::int32_t code, ResultSource source = ResultSource::kLibrary);

  [[nodiscard]] std::string Text() const;
  [[nodiscard]] std::string Json() const;

 private:
  struct Item {
    enum class Kind { kHeading, kNote, kField, kTable, kLines, kResult } kind;
    std::string key, label;
    Scalar value;
    std::vector<std::string> keys, labels, lines;
    std::vector<std::vector<Scalar>> rows;
  };
  std::string command_;
  std::vector<Item> items_;
};

// The text of a scalar as a table cell or field value.
std::string ScalarText(const Scalar& value);

}  // namespace toblix::cli
