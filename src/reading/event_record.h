// The blocks of a data-register card that a lock fills, and the texts that
// ReadRecord makes of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cards/codecs.h"
#include "reading/fixed_text.h"

namespace toblix {

// Every word of the block is 16 bits, low byte first.
struct RegisterInfoBlock {
  std::uint16_t code16 = 0;       // bytes 0-1
  std::uint16_t room_code = 0;    // bytes 2-3
  std::uint16_t status_word = 0;  // bytes 4-5
  std::uint16_t info_word = 0;    // bytes 6-7, handed on unchanged
  std::uint16_t count_word = 0;   // bytes 8-9

  // Bit 15 of the status word says where the count is: bytes 8-9, or its own bits 14-0.
  [[nodiscard]] std::int32_t RecordCount() const noexcept {
    return (status_word & 0x8000) != 0 ? count_word : status_word & 0x7FFF;
  }
  [[nodiscard]] std::int32_t StatusBits() const noexcept { return status_word & 0x7FF; }
};

RegisterInfoBlock DecodeRegisterInfoBlock(std::span<const std::uint8_t, 16> block) noexcept;

// One event; each data block holds two.
struct EventRecord {
  std::array<std::uint8_t, 4> card_number{};  // most significant byte first
  PackedDateTime time{};
};

inline constexpr std::size_t kEventRecordBytes = 8;
EventRecord DecodeEventRecord(std::span<const std::uint8_t, kEventRecordBytes> bytes) noexcept;

// "%u" padded with '0's to 10 characters: every 32-bit number fits.
FixedText<10> FormatCardNumber(std::span<const std::uint8_t, 4> bytes) noexcept;

// "YY-MM-DDhh:mm:ss": 16 characters, 17 when the year field is 100 or more.
FixedText<17> FormatEventTime(std::span<const std::uint8_t, 4> packed) noexcept;

// The room code in the 11-character room record layout: "01", building,
// floor, room, "00".
FixedText<11> FormatRoomText(std::uint16_t room_code) noexcept;

// The room text, then the count as "%03d": at most 16 characters.
using RoomCountText = FixedText<16>;
RoomCountText FormatRoomCount(std::uint16_t room_code, std::int32_t count) noexcept;

// The card number, "10", "U", the time and "0"; none for a record whose time
// text is not 16 characters long (a year field of 100 or more).
inline constexpr std::size_t kRecordLineBytes = 30;
std::optional<FixedText<kRecordLineBytes>> FormatRecordLine(const EventRecord& record) noexcept;

// "###", the room and count text, then the lines: at most this many
// characters for n records (the count text takes at most 5 digits).
constexpr std::size_t RecordListLength(std::size_t records) noexcept {
  return 3 + 16 + kRecordLineBytes * records;
}

// Writes the list of the records, zero-terminated, into out; nothing beyond
// the text and its terminator, never beyond out. Returns the text's length.
std::size_t BuildRecordList(std::string_view room_count, std::span<const EventRecord> records,
                            std::span<char> out) noexcept;

}  // namespace toblix
