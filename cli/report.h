// What a command tells its user: fields, tables and the result, rendered as
// readable text or, with --json, as one JSON object for scripts. Every
// object has one shape, shared with toblix-bridge's bodies:
//
//   {"command": "dump", "result": 0, "meaning": "success", "notes": [...],
//    ...the command's data...}
//
// result is the library's code (0 on success), meaning its words, notes a
// list of texts (empty when there are none). Bytes are hex strings; blocks
// are a list of {"block", "sector", "data", "trailer"} objects; text that is
// not valid UTF-8 is escaped byte by byte, so the output always parses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "listing.h"
#include "results.h"

namespace toblix::cli {

// A value of a report; std::monostate is "none": null in JSON, "-" in text.
using Scalar = std::variant<std::string, std::int64_t, bool, std::monostate>;

// A JSON string: control characters escaped, and every byte that is not part
// of valid UTF-8 as \u00XX (its Latin-1 reading), so any text gives valid JSON.
std::string JsonQuote(std::string_view text);
std::string JsonScalar(const Scalar& value);

// One card block for a listing; a block not read has no data (null in JSON).
struct BlockRow {
  int block = 0;
  BlockBytes bytes{};
  bool read = false;
};

class Report {
 public:
  explicit Report(std::string command) : command_(std::move(command)) {}

  void Heading(std::string text);  // text only
  void Note(std::string text);     // text, and the JSON "notes"
  void Field(std::string key, std::string label, Scalar value);
  // A table under its title: column keys (JSON) and labels (text), rows of cells.
  void Table(std::string key, std::string title, std::vector<std::string> keys,
             std::vector<std::string> labels, std::vector<std::vector<Scalar>> rows);
  // Blocks as a hex dump (text) or a list of block objects (JSON).
  void Blocks(std::string key, std::vector<BlockRow> rows);
  // The library's result: "result: 212: writing a block ..." and "result"/"meaning" in JSON.
  void Result(std::int32_t code, ResultSource source = ResultSource::kLibrary);
  // A result worded by the command itself ("no encoder answered on port 5").
  void Result(std::int32_t code, std::string meaning);

  [[nodiscard]] std::int32_t Code() const { return code_; }
  [[nodiscard]] const std::string& Command() const { return command_; }
  [[nodiscard]] std::string Text() const;
  [[nodiscard]] std::string Json() const;

 private:
  struct Item {
    enum class Kind { kHeading, kNote, kField, kTable, kBlocks, kResult } kind;
    std::string key, label;
    Scalar value;
    std::vector<std::string> keys, labels;
    std::vector<std::vector<Scalar>> rows;
    std::vector<BlockRow> blocks;
  };
  std::string command_;
  std::int32_t code_ = 0;
  std::string meaning_ = "success";
  std::vector<Item> items_;
};

// The text of a scalar as a table cell or field value.
std::string ScalarText(const Scalar& value);

// The object of a usage error: result 2, the message as its meaning.
std::string UsageErrorJson(std::string_view command, std::string_view message);

}  // namespace toblix::cli
