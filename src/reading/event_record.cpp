/*
 * Decodes register and event blocks into plain values, then builds the report from them in fixed
 * buffers. The small formatters supply fixed-width pieces, FormatRecordLine joins them into a
 * line, and BuildRecordList strings the lines together in the caller's buffer.
 */
#include "reading/event_record.h"

#include <algorithm>

namespace toblix {
namespace {

std::uint16_t Word(std::span<const std::uint8_t, 16> block, std::size_t at) noexcept {
  return static_cast<std::uint16_t>(block[at] | (block[at + 1] << 8));
}

// Each room code spans 32 floors of 100 rooms per building.
constexpr std::uint32_t kCodesPerBuilding = 3200;
constexpr std::uint32_t kCodesPerFloor = 100;

}  // namespace

RegisterInfoBlock DecodeRegisterInfoBlock(std::span<const std::uint8_t, 16> block) noexcept {
  return {Word(block, 0), Word(block, 2), Word(block, 4), Word(block, 6), Word(block, 8)};
}

EventRecord DecodeEventRecord(std::span<const std::uint8_t, kEventRecordBytes> bytes) noexcept {
  EventRecord record;
  std::copy_n(bytes.begin(), 4, record.card_number.begin());
  std::copy_n(bytes.begin() + 4, 4, record.time.begin());
  return record;
}

FixedText<10> FormatCardNumber(std::span<const std::uint8_t, 4> bytes) noexcept {
  const std::uint32_t number =
      (static_cast<std::uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  FixedText<10> text;
  text.AppendDecimal(number, 10);
  return text;
}

// Day and hour stand together with no separator, as in "24-03-0514:07:09".
FixedText<17> FormatEventTime(std::span<const std::uint8_t, 4> packed) noexcept {
  const DateTimeNumbers t = UnpackDateTime(packed);
  FixedText<17> text;
  const auto two_digits = [&text](int value) { text.AppendDecimal(static_cast<std::uint32_t>(value), 2); };
  two_digits(t.year);
  text.Append("-");
  two_digits(t.month);
  text.Append("-");
  two_digits(t.day);
  two_digits(t.hour);
  text.Append(":");
  two_digits(t.minute);
  text.Append(":");
  two_digits(t.second);
  return text;
}

// Building and floor count from 1, the room from 0. Code 3305 is building 3305 / 3200 + 1 = 2,
// floor 105 / 100 + 1 = 2, room 5: "01020200500". Even 65535 gives building 21 and floor 16, so
// the text stays 11 characters.
FixedText<11> FormatRoomText(std::uint16_t room_code) noexcept {
  FixedText<11> text;
  text.Append("01");
  text.AppendDecimal(room_code / kCodesPerBuilding + 1, 2);
  text.AppendDecimal(room_code % kCodesPerBuilding / kCodesPerFloor + 1, 2);
  text.AppendDecimal(room_code % kCodesPerFloor, 3);
  text.Append("00");
  return text;
}

RoomCountText FormatRoomCount(std::uint16_t room_code, std::int32_t count) noexcept {
  RoomCountText text;
  text.Append(FormatRoomText(room_code).View());
  // The count must not be negative, or the cast makes it a ten-digit number that is cut to the
  // five places left.
  text.AppendDecimal(static_cast<std::uint32_t>(count), 3);
  return text;
}

std::optional<FixedText<kRecordLineBytes>> FormatRecordLine(const EventRecord& record) noexcept {
  const FixedText<17> time = FormatEventTime(record.time);
  // The line has room for exactly 10 + 2 + 1 + 16 + 1 = 30 characters; a longer time would push
  // out the final "0".
  if (time.Size() != 16) return std::nullopt;
  FixedText<kRecordLineBytes> line;
  line.Append(FormatCardNumber(record.card_number).View());
  line.Append("10");
  line.Append("U");
  line.Append(time.View());
  line.Append("0");
  return line;
}

std::size_t BuildRecordList(std::string_view room_count, std::span<const EventRecord> records,
                            std::span<char> out) noexcept {
  if (out.empty()) return 0;
  // One place is kept for the terminator.
  const std::span<char> room = out.first(out.size() - 1);
  std::size_t length = 0;
  const auto append = [&](std::string_view text) {
    // length never passes room.size(), so the subtraction cannot wrap. Text that does not fit is
    // cut, even in mid-line: an out of 8 characters holds "###", four more and the terminator.
    const std::size_t n = std::min(text.size(), room.size() - length);
    std::copy_n(text.begin(), n, room.begin() + static_cast<std::ptrdiff_t>(length));
    length += n;
  };
  append("###");
  append(room_count);
  for (const EventRecord& record : records) {
    if (const auto line = FormatRecordLine(record)) append(line->View());
  }
  out[length] = '\0';
  return length;
}

}  // namespace toblix
