/*
 * Turns records into framed bytes and framed bytes back into records, and renders a record for the
 * log. RecordReader::Feed takes a stream byte by byte, gathers what lies between STX and ETX in
 * body_ and hands it to ParseRecord; EncodeRecord goes the other way. The reader's state and
 * partial body last from one call to the next, so a reader follows one stream at a time and needs
 * Reset before it takes another.
 */
#include "fias_record.h"

#include <algorithm>
#include <array>

namespace toblix::pms {
namespace {

bool IsRecordType(std::string_view text) {
  return text.size() == 2 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

char Printable(char c) {
  // Compared as unsigned because char may be signed: a byte such as 0xE9 would then be negative,
  // fall below 0x20 and become a space instead of passing through.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == kSeparator ? ' ' : c;
}

// The fields that carry a guest's name or other personal detail: never in a log line.
constexpr std::array<std::string_view, 6> kPersonalFields{"GN", "GF", "GT", "GV", "GL", "NA"};

}  // namespace

std::optional<std::string_view> Record::Find(std::string_view id) const {
  for (const auto& field : fields) {
    // The view points into this record's own string: it holds only while the record lives and its
    // fields stay unchanged, and Add may move them.
    if (field.id == id) return std::string_view(field.value);
  }
  return std::nullopt;
}

std::string Record::Value(std::string_view id) const {
  return std::string(Find(id).value_or(""));
}

Record& Record::Add(std::string id, std::string value) {
  fields.push_back({std::move(id), std::move(value)});
  return *this;
}

std::string EncodeRecord(const Record& record) {
  std::string out(1, kStx);
  for (const char c : record.type.substr(0, 2)) out += Printable(c);
  out += kSeparator;
  for (const auto& field : record.fields) {
    for (const char c : field.id.substr(0, 2)) out += Printable(c);
    for (const char c : field.value) out += Printable(c);
    out += kSeparator;
  }
  out += kEtx;
  return out;
}

std::optional<Record> ParseRecord(std::string_view body, std::size_t* bad_fields) {
  // The type alone ("LA") or the type and its separator ("LA|...").
  if (body.size() < 2 || !IsRecordType(body.substr(0, 2))) return std::nullopt;
  if (body.size() > 2 && body[2] != kSeparator) return std::nullopt;
  Record record;
  record.type = std::string(body.substr(0, 2));
  // Position 3 is past the separator; for a bare "LA" it is past the end and the loop does not
  // run. In "KR|RN206|K#1|" the pieces start at 3 and 9, and the next start, 13, equals the size
  // and ends the loop.
  std::size_t at = 3;
  while (at < body.size()) {
    auto end = body.find(kSeparator, at);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view piece = body.substr(at, end - at);
    if (piece.size() >= 2) {
      record.fields.push_back({std::string(piece.substr(0, 2)), std::string(piece.substr(2))});
    } else if (!piece.empty() && bad_fields != nullptr) {
      ++*bad_fields;
    }
    at = end + 1;
  }
  return record;
}

std::string DescribeRecord(const Record& record) {
  std::string line = record.type + "|";
  for (const auto& field : record.fields) {
    const bool personal =
        std::find(kPersonalFields.begin(), kPersonalFields.end(), field.id) != kPersonalFields.end();
    line += field.id;
    if (personal && !field.value.empty()) {
      line += "***";
    } else {
      for (const char c : field.value) line += Printable(c);
    }
    line += kSeparator;
  }
  return line;
}

void RecordReader::Feed(std::string_view bytes, std::vector<Record>& out) {
  for (const char c : bytes) {
    // Tested ahead of the state, so an STX also ends skipping: the next record is read even when
    // an oversized one never got its ETX.
    if (c == kStx) {
      if (state_ == State::kInRecord) ++counters_.restarted;
      body_.clear();
      state_ = State::kInRecord;
      continue;
    }
    switch (state_) {
      case State::kBetween: ++counters_.noise_bytes; break;
      case State::kSkipping:
        if (c == kEtx) state_ = State::kBetween;
        break;
      case State::kInRecord:
        if (c == kEtx) {
          std::size_t bad = 0;
          if (auto record = ParseRecord(body_, &bad)) {
            out.push_back(std::move(*record));
            ++counters_.records;
          } else {
            ++counters_.malformed;
          }
          counters_.bad_fields += bad;
          body_.clear();
          state_ = State::kBetween;
        } else if (body_.size() == kMaxRecordLength) {
          // Reached by the byte after the 4096th, so a body of exactly 4096 bytes followed by ETX
          // is still parsed.
          ++counters_.oversized;
          body_.clear();
          body_.shrink_to_fit();
          state_ = State::kSkipping;
        } else {
          body_ += c;
        }
        break;
    }
  }
}

void RecordReader::Reset() {
  body_.clear();
  state_ = State::kBetween;
}

}  // namespace toblix::pms
