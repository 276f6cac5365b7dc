#include "report.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace toblix::cli {

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          std::array<char, 8> escape{};
          std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c));
          out += escape.data();
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string JsonScalar(const Scalar& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return JsonQuote(*text);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return std::get<bool>(value) ? "true" : "false";
}

std::string ScalarText(const Scalar& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return std::get<bool>(value) ? "yes" : "no";
}

void Report::Heading(std::string text) {
  items_.push_back({Item::Kind::kHeading, {}, std::move(text), {}, {}, {}, {}, {}});
}

void Report::Note(std::string text) {
  items_.push_back({Item::Kind::kNote, {}, std::move(text), {}, {}, {}, {}, {}});
}

void Report::Field(std::string key, std::string label, Scalar value) {
  items_.push_back({Item::Kind::kField, std::move(key), std::move(label), std::move(value), {}, {}, {}, {}});
}

void Report::Table(std::string key, std::vector<std::string> keys, std::vector<std::string> labels,
                   std::vector<std::vector<Scalar>> rows) {
  items_.push_back(
      {Item::Kind::kTable, std::move(key), {}, {}, std::move(keys), std::move(labels), {}, std::move(rows)});
}

void Report::Lines(std::string key, std::vector<std::string> lines) {
  items_.push_back({Item::Kind::kLines, std::move(key), {}, {}, {}, {}, std::move(lines), {}});
}

void Report::Result(std::int32_t code, ResultSource source) {
  items_.push_back({Item::Kind::kResult,
                    "result",
                    DescribeResult(code, source),
                    static_cast<std::int64_t>(code),
                    {},
                    {},
                    {ResultMeaning(code, source)},
                    {}});
}

std::string Report::Text() const {
  // Field labels line up within each run of fields.
  std::size_t width = 0;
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
            if (i + 1 < cells.size()) text += std::string(widths[i] - cells[i].size() + 2, ' ');
          }
          return text + "\n";
        };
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
      case Item::Kind::kLines:
        for (const auto& text : item.lines) out += "  " + text + "\n";
        break;
      case Item::Kind::kResult: out += "result: " + item.label + "\n"; break;
    }
  }
  return out;
}

std::string Report::Json() const {
  std::string out = "{\"command\":" + JsonQuote(command_);
  for (const auto& item : items_) {
    switch (item.kind) {
      case Item::Kind::kHeading:
      case Item::Kind::kNote: break;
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
      case Item::Kind::kLines: {
        out += "," + JsonQuote(item.key) + ":[";
        for (std::size_t i = 0; i < item.lines.size(); ++i)
          out += (i == 0 ? "" : ",") + JsonQuote(item.lines[i]);
        out += "]";
        break;
      }
      case Item::Kind::kResult:
        out += ",\"result\":" + JsonScalar(item.value) + ",\"meaning\":" + JsonQuote(item.lines.front());
        break;
    }
  }
  return out + "}\n";
}

}  // namespace toblix::cli
