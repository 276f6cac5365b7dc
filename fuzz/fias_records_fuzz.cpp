// The FIAS record reader fed whatever a PMS connection carries, cut into
// reads at places the input chooses; every record it hands out encodes and
// reads back the same, and a record under way never passes the bound.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fias_record.h"
#include "fuzz_input.h"

namespace {

using namespace toblix::pms;

bool SameRecord(const Record& a, const Record& b) {
  if (a.type != b.type || a.fields.size() != b.fields.size()) return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    if (a.fields[i].id != b.fields[i].id || a.fields[i].value != b.fields[i].value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the length of the reads.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  RecordReader reader;
  std::vector<Record> records;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.Feed(stream.substr(at, piece), records);
    FUZZ_CHECK(reader.pending() <= kMaxRecordLength);
  }
  FUZZ_CHECK(reader.counters().records == records.size());
  for (const auto& record : records) {
    FUZZ_CHECK(record.type.size() == 2);
    const std::string bytes = EncodeRecord(record);
    RecordReader again;
    std::vector<Record> back;
    again.Feed(bytes, back);
    // A field carrying framing or separator bytes comes back with spaces in
    // their place; any other record reads back unchanged.
    FUZZ_CHECK(back.size() == 1);
    bool plain = true;
    for (const auto& field : record.fields) {
      for (const char c : field.id + field.value)
        plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    }
    if (plain) FUZZ_CHECK(SameRecord(record, back[0]));
    (void)DescribeRecord(record);
  }
  return 0;
}
