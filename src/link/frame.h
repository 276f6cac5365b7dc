// The encoder's framed protocol: one request frame, one reply frame.
//
//   7E | FF 03 80 31 | command/status | length | payload | check hi lo | 7E
//
// From the command byte through the check value, 0x7E and 0x7D travel as
// 0x7D, byte - 0x20. The check value is CRC-16/MCRF4XX over the unstuffed
// bytes from the header through the payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/result_codes.h"

namespace toblix {

inline constexpr std::uint8_t kFrameDelimiter = 0x7E;
inline constexpr std::uint8_t kFrameEscape = 0x7D;
inline constexpr std::array<std::uint8_t, 4> kFrameHeader{0xFF, 0x03, 0x80, 0x31};
inline constexpr std::size_t kMaxReplyPayload = 128;
inline constexpr std::size_t kMaxRequestPayload = 121;  // 2n + 14 stuffed bytes fit the work buffer
inline constexpr std::size_t kFrameBytes = 4 + 1 + 1 + kMaxReplyPayload + 2;  // 136
inline constexpr std::size_t kWorkBufferBytes = 256;
inline constexpr std::size_t kPayloadOffset = kFrameHeader.size() + 2;  // after command or status, and length
// The longest reply on the wire: delimiters, header, and every byte after it stuffed.
inline constexpr std::size_t kMaxReplyWireBytes = 1 + kFrameHeader.size() + 2 * (kFrameBytes - kFrameHeader.size()) + 1;
// Bytes read for one reply at most: a stray tail and the longest reply, and
// as much line noise again. A line that never stops sending (another device,
// a wrong baud rate) ends the wait there instead of holding the call.
inline constexpr std::size_t kReceiveByteBudget = 4 * kMaxReplyWireBytes;

// One request or reply record.
struct EncoderFrame {
  // Header, command or status, length, payload, check value: unstuffed.
  std::array<std::uint8_t, kFrameBytes> bytes{};
  // Request: the stuffed bytes as written, delimiters included.
  std::array<std::uint8_t, kWorkBufferBytes> work{};
  // Request: bytes in the work buffer; reply: bytes before the check value.
  std::int32_t count = 0;

  [[nodiscard]] std::uint8_t Status() const noexcept { return bytes[4]; }
  [[nodiscard]] std::uint8_t Length() const noexcept { return bytes[5]; }
  // The payload area after the length byte (what the reply carried, then zeros).
  [[nodiscard]] std::span<const std::uint8_t> Payload() const noexcept {
    return std::span<const std::uint8_t>(bytes).subspan(kPayloadOffset, kMaxReplyPayload);
  }
  // Reply: how many payload bytes came before the check value, whatever the
  // length byte says.
  [[nodiscard]] std::size_t Carried() const noexcept {
    const std::int32_t carried = count - static_cast<std::int32_t>(kPayloadOffset);
    return carried > 0 ? static_cast<std::size_t>(carried) : 0;
  }
  // The stuffed request bytes.
  [[nodiscard]] std::span<const std::uint8_t> Wire() const noexcept {
    return std::span<const std::uint8_t>(work).first(static_cast<std::size_t>(count));
  }
};

// CRC-16/MCRF4XX, computed bit by bit: initial 0xFFFF, reflected 0x8408, no final XOR.
std::uint16_t FrameCheck(std::span<const std::uint8_t> bytes) noexcept;

// Stores the command, the length and the payload (at most 121 bytes).
void BuildFrame(EncoderFrame& frame, std::uint8_t command, std::uint8_t length,
                std::span<const std::uint8_t> payload) noexcept;

// Writes the header, computes the check value and fills the work buffer with
// the stuffed frame; EncodeFrame stops there, SendFrame also writes it.
void EncodeFrame(EncoderFrame& frame) noexcept;
void SendFrame(EncoderFrame& frame) noexcept;

// Reads one reply from the open port: 0, 253 (time-out), 235 (bad header, a
// reply too long for the record, or kReceiveByteBudget bytes without a
// reply), 240 (bad check value, or a lone escape).
ResultCode ReceiveFrame(EncoderFrame& reply) noexcept;

// The same from any source of single bytes (false: none came), for the
// fuzzing harness and the pure tests of the receiver.
using ByteReader = bool (*)(std::uint8_t& byte, void* context);
ResultCode ReceiveFrameFrom(EncoderFrame& reply, ByteReader read, void* context) noexcept;

// Build, send and receive with records of its own; 0 only when the reply
// passed both checks and its status is 0, otherwise 4. No open, no close.
ResultCode ExchangeProbe(std::uint8_t command, std::span<const std::uint8_t> payload,
                         std::uint8_t length) noexcept;

// One complete exchange as every command routine makes it: open the port of
// the link state, build, send, receive into reply, close. The open or receive
// failure, else 0; the caller then judges status and length.
ResultCode Exchange(std::uint8_t command, std::span<const std::uint8_t> payload,
                    EncoderFrame& reply) noexcept;

}  // namespace toblix
