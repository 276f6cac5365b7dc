#include "report.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "forms.h"

namespace toblix::cli {
namespace {

std::string Escape(unsigned value) {
  std::array<char, 8> escape{};
  std::snprintf(escape.data(), escape.size(), "\\u%04x", value);
  return escape.data();
}

// The length of the valid UTF-8 sequence at text[at], 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  // The cast keeps bytes of 0x80 and up positive where char is signed. The caller must pass an at
  // inside the text, since the lead is read before the size is checked.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned min = 0;
  // 0xC0 and 0xC1 are left out because they could start only overlong forms, and leads above 0xF4
  // because they would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2 82
  // AC the code grows from 0x2 to 0x82 to 0x20AC, above the minimum 0x800, so the length is 3.
  unsigned code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

std::string BlockJson(const BlockRow& row) {
  // An unread block gives null whatever its bytes field holds, so a script can tell it from a
  // block of zeros.
  return "{\"block\":" + std::to_string(row.block) + ",\"sector\":" + std::to_string(SectorOf(row.block)) +
         ",\"data\":" + (row.read ? JsonQuote(HexText(row.bytes)) : std::string("null")) +
         ",\"trailer\":" + (IsTrailer(row.block) ? "true" : "false") + "}";
}

}  // namespace

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += Escape(byte);
    } else if (byte < 0x80) {
      out += c;
    } else if (const std::size_t length = Utf8Length(text, i); length > 0) {
      out.append(text.substr(i, length));
      // The loop's own step adds the last one, so a three-byte sequence moves i by 3 in all.
      i += length - 1;
    } else {
      out += Escape(byte);
    }
  }
  return out + "\"";
}

std::string JsonScalar(const Scalar& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return JsonQuote(*text);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (std::holds_alternative<std::monostate>(value)) return "null";
  return std::get<bool>(value) ? "true" : "false";
}

std::string ScalarText(const Scalar& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (std::holds_alternative<std::monostate>(value)) return "-";
  return std::get<bool>(value) ? "yes" : "no";
}

void Report::Heading(std::string text) {
  // The braces fill Item in its declared order: kind, key, label, value, keys, labels, rows,
  // blocks. Reordering Item means changing these lists too.
  items_.push_back({Item::Kind::kHeading, {}, std::move(text), {}, {}, {}, {}, {}});
}

void Report::Note(std::string text) {
  items_.push_back({Item::Kind::kNote, {}, std::move(text), {}, {}, {}, {}, {}});
}

void Report::Field(std::string key, std::string label, Scalar value) {
  items_.push_back({Item::Kind::kField, std::move(key), std::move(label), std::move(value), {}, {}, {}, {}});
}

void Report::Table(std::string key, std::string title, std::vector<std::string> keys,
                   std::vector<std::string> labels, std::vector<std::vector<Scalar>> rows) {
  items_.push_back({Item::Kind::kTable,
                    std::move(key),
                    std::move(title),
                    {},
                    std::move(keys),
                    std::move(labels),
                    std::move(rows),
                    {}});
}

void Report::Blocks(std::string key, std::vector<BlockRow> rows) {
  items_.push_back({Item::Kind::kBlocks, std::move(key), {}, {}, {}, {}, {}, std::move(rows)});
}

void Report::Result(std::int32_t code, ResultSource source) {
  Result(code, ResultMeaning(code, source));
}

void Report::Result(std::int32_t code, std::string meaning) {
  code_ = code;
  // A second call replaces code_ and meaning_ but adds another item, so Text shows both results
  // and Json the last. The item is worded from meaning_ because the parameter has been moved from.
  meaning_ = std::move(meaning);
  items_.push_back({Item::Kind::kResult, {}, std::to_string(code) + ": " + meaning_, {}, {}, {}, {}, {}});
}

std::string Report::Text() const {
  // Field labels line up within each run of fields.
  std::size_t width = 0;
  // The maximum runs over the fields of the whole report, so a heading between them does not start
  // a new column, and the padding below cannot go under zero.
  for (const auto& item : items_) {
    if (item.kind == Item::Kind::kField) width = std::max(width, item.label.size());
  }
  std::string out;
  for (const auto& item : items_) {
    switch (item.kind) {
      case Item::Kind::kHeading: out += item.label + "\n"; break;
      case Item::Kind::kNote: out += "  " + item.label + "\n"; break;
      case Item::Kind::kField:
        out += "  " + item.label + std::string(width - item.label.size() + 2, ' ') + ScalarText(item.value) +
               "\n";
        break;
      case Item::Kind::kTable: {
        std::vector<std::size_t> widths;
        for (const auto& label : item.labels) widths.push_back(label.size());
        for (const auto& row : item.rows) {
          for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], ScalarText(row[i]).size());
          }
        }
        const auto line = [&](const std::vector<std::string>& cells) {
          std::string text = "  ";
          for (std::size_t i = 0; i < cells.size(); ++i) {
            text += cells[i];
            // The last cell gets no padding, which avoids trailing spaces. In a column of width 5
            // the cell ab is followed by 5 - 2 + 2 = 5 spaces.
            if (i + 1 < cells.size()) text += std::string(widths[i] - cells[i].size() + 2, ' ');
          }
          return text + "\n";
        };
        if (!item.label.empty()) out += item.label + "\n";
        out += line(item.labels);
        std::vector<std::string> rule;
        for (const auto w : widths) rule.emplace_back(w, '-');
        out += line(rule);
        for (const auto& row : item.rows) {
          std::vector<std::string> cells;
          for (const auto& cell : row) cells.push_back(ScalarText(cell));
          out += line(cells);
        }
        if (item.rows.empty()) out += "  (none)\n";
        break;
      }
      case Item::Kind::kBlocks:
        out += "  blk  sec  data\n";
        for (const auto& row : item.blocks) out += "  " + DumpLine(row.block, row.bytes, row.read) + "\n";
        break;
      case Item::Kind::kResult: out += "result: " + item.label + "\n"; break;
    }
  }
  return out;
}

std::string Report::Json() const {
  std::string out = "{\"command\":" + JsonQuote(command_) + ",\"result\":" + std::to_string(code_) +
                    ",\"meaning\":" + JsonQuote(meaning_) + ",\"notes\":[";
  bool first = true;
  for (const auto& item : items_) {
    if (item.kind != Item::Kind::kNote) continue;
    out += (first ? "" : ",") + JsonQuote(item.label);
    first = false;
  }
  out += "]";
  // Data members follow the four fixed ones. Keys are not compared, so callers must pass keys that
  // differ from one another and from command, result, meaning and notes.
  for (const auto& item : items_) {
    switch (item.kind) {
      case Item::Kind::kHeading:
      case Item::Kind::kNote:
      case Item::Kind::kResult: break;
      case Item::Kind::kField: out += "," + JsonQuote(item.key) + ":" + JsonScalar(item.value); break;
      case Item::Kind::kTable: {
        out += "," + JsonQuote(item.key) + ":[";
        for (std::size_t r = 0; r < item.rows.size(); ++r) {
          out += r == 0 ? "{" : ",{";
          for (std::size_t i = 0; i < item.rows[r].size() && i < item.keys.size(); ++i) {
            out += (i == 0 ? "" : ",") + JsonQuote(item.keys[i]) + ":" + JsonScalar(item.rows[r][i]);
          }
          out += "}";
        }
        out += "]";
        break;
      }
      case Item::Kind::kBlocks: {
        out += "," + JsonQuote(item.key) + ":[";
        for (std::size_t i = 0; i < item.blocks.size(); ++i)
          out += (i == 0 ? "" : ",") + BlockJson(item.blocks[i]);
        out += "]";
        break;
      }
    }
  }
  return out + "}\n";
}

std::string UsageErrorJson(std::string_view command, std::string_view message) {
  // Writes the same four leading members as Report::Json, so a script can parse both alike.
  return "{\"command\":" + JsonQuote(command) + ",\"result\":2,\"meaning\":" + JsonQuote(message) +
         ",\"notes\":[\"a malformed argument: nothing was sent to the encoder\"]}\n";
}

}  // namespace toblix::cli
