// FIAS records as they travel between the property-management system and the
// lock service: STX, a two-letter record type, '|', then fields, each a
// two-character id followed by its value and '|', then ETX. For example
// "KR|RN206|KC1|K#1|". Pure: bytes in, records out, and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toblix::pms {

inline constexpr char kStx = '\x02';
inline constexpr char kEtx = '\x03';
inline constexpr char kSeparator = '|';

// The longest record accepted, counted between STX and ETX. A key request
// with a long guest name and every field is well under 1 KiB; a longer
// record is refused whole, so a peer can never make the reader hold more.
inline constexpr std::size_t kMaxRecordLength = 4096;

struct Field {
  std::string id;  // two characters: "RN", "K#", "G#"
  std::string value;
};

struct Record {
  std::string type;  // two letters: "KR", "LS"
  std::vector<Field> fields;

  // The value of the first field with this id, if the record carries it.
  [[nodiscard]] std::optional<std::string_view> Find(std::string_view id) const;
  // The same, the empty text when absent.
  [[nodiscard]] std::string Value(std::string_view id) const;
  Record& Add(std::string id, std::string value);
};

// The bytes of one record, STX to ETX. Bytes a value cannot carry (STX, ETX,
// the separator, other control characters) become a space, so no value can
// end a record early or forge a field.
std::string EncodeRecord(const Record& record);

// The record between STX and ETX, or nothing when the text does not start
// with a record type and its separator. Pieces between separators that are
// shorter than a field id are dropped (and counted in bad_fields).
std::optional<Record> ParseRecord(std::string_view body, std::size_t* bad_fields = nullptr);

// The record as a log line shows it: the framing left out, the values of
// the fields that name a guest masked.
std::string DescribeRecord(const Record& record);

// Reads records out of a byte stream that arrives in pieces of any size: a
// record split over several reads, several records in one read, noise
// between records, an STX inside a record (the record restarts there) and
// records longer than kMaxRecordLength (refused and skipped to their ETX).
class RecordReader {
 public:
  struct Counters {
    std::uint64_t records = 0;      // complete records handed out
    std::uint64_t noise_bytes = 0;  // bytes outside any record
    std::uint64_t restarted = 0;    // records cut by an STX before their ETX
    std::uint64_t oversized = 0;    // records longer than the bound, refused
    std::uint64_t malformed = 0;    // framed records without a record type
    std::uint64_t bad_fields = 0;   // pieces too short to be a field, dropped
  };

  // Appends each record completed by these bytes to out, in order.
  void Feed(std::string_view bytes, std::vector<Record>& out);
  // Forgets a record under way (the connection it came on has ended).
  void Reset();
  [[nodiscard]] const Counters& counters() const { return counters_; }
  // Bytes of a record under way, for tests of the bound.
  [[nodiscard]] std::size_t pending() const { return body_.size(); }

 private:
  enum class State { kBetween, kInRecord, kSkipping };
  State state_ = State::kBetween;
  std::string body_;
  Counters counters_;
};

}  // namespace toblix::pms
