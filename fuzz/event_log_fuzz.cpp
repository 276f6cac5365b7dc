// The decoders of what ReadRecord reads: a register information block and
// event records of any content make a room text of at most 16 characters and
// a list that fills exactly the room the host was told to provide.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "reading/event_record.h"

namespace {

using namespace toblix;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t DecimalDigits(std::uint32_t value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  toblix::fuzz::FuzzInput input(data, size);
  std::array<std::uint8_t, 16> info_bytes{};
  for (auto& byte : info_bytes) byte = input.Byte();
  const RegisterInfoBlock info = DecodeRegisterInfoBlock(info_bytes);
  const std::int32_t count = info.RecordCount();
  FUZZ_CHECK(count >= 0 && count <= 0xFFFF);
  FUZZ_CHECK(info.StatusBits() >= 0 && info.StatusBits() <= 0x7FF);

  const RoomCountText room = FormatRoomCount(info.room_code, count);
  FUZZ_CHECK(room.Size() == 11 + std::max<std::size_t>(3, DecimalDigits(static_cast<std::uint32_t>(count))));
  FUZZ_CHECK(room.Size() <= 16);
  FUZZ_CHECK(std::all_of(room.View().begin(), room.View().end(), IsDigit));

  // The requested room of the list: what may be left of the input after a
  // length byte, read as records of 8 bytes.
  const std::size_t room_asked = input.Byte();
  const std::string_view rest = input.Rest();
  std::vector<EventRecord> records;
  std::size_t lines = 0;
  for (std::size_t at = 0; at + kEventRecordBytes <= rest.size(); at += kEventRecordBytes) {
    std::array<std::uint8_t, kEventRecordBytes> bytes{};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(rest.data()) + at, bytes.size(), bytes.begin());
    const EventRecord record = DecodeEventRecord(bytes);
    records.push_back(record);
    const auto line = FormatRecordLine(record);
    // Only a year field of 100 or more gives no line.
    FUZZ_CHECK(line.has_value() == ((record.time[0] >> 1) < 100));
    if (!line) continue;
    ++lines;
    FUZZ_CHECK(line->Size() == kRecordLineBytes);
    FUZZ_CHECK(line->View().substr(10, 3) == "10U" && line->View().back() == '0');
  }

  // The room ReadRecord gives the list: the longest list of these records.
  toblix::fuzz::HeapBuffer full(RecordListLength(records.size()) + 1);
  const std::size_t length = BuildRecordList(room.View(), records, std::span<char>(full.Data(), full.Size()));
  FUZZ_CHECK(length == 3 + room.Size() + kRecordLineBytes * lines);
  FUZZ_CHECK(full.Text().size() == length);
  FUZZ_CHECK(full.Text().substr(0, 3) == "###");

  // A smaller room is filled and never overrun: ASan watches its end.
  toblix::fuzz::HeapBuffer small(room_asked + 1);
  const std::size_t cut = BuildRecordList(room.View(), records, std::span<char>(small.Data(), small.Size()));
  FUZZ_CHECK(cut == std::min(length, room_asked));
  FUZZ_CHECK(small.Text() == full.Text().substr(0, cut));
  return 0;
}
