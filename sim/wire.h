// The encoder's frames as the simulator sees them: the check value and the
// byte stuffing, written here on their own so that the simulator does not
// share the library's frame code and can catch its faults.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace toblix::sim {

inline constexpr std::uint8_t kDelimiter = 0x7E;
inline constexpr std::uint8_t kEscape = 0x7D;
inline constexpr std::uint8_t kFrameHeader[4] = {0xFF, 0x03, 0x80, 0x31};

// CRC-16 with the reflected polynomial 0x8408, initial value 0xFFFF, no final XOR.
std::uint16_t WireCheck(std::span<const std::uint8_t> bytes);

// A frame's inner bytes (header, command or status, length, payload, check),
// stuffed from the command byte on and framed by delimiters.
std::vector<std::uint8_t> StuffFrame(std::span<const std::uint8_t> inner);

// The unstuffed header, command or status, length and payload of a frame,
// with its check value appended.
std::vector<std::uint8_t> InnerFrame(std::uint8_t code, std::span<const std::uint8_t> payload);

// A received frame between its delimiters (still stuffed): the command and
// payload when the header, the length and the check value are right.
struct Request {
  std::uint8_t command = 0;
  std::vector<std::uint8_t> payload;
};
std::optional<Request> ParseRequest(std::span<const std::uint8_t> stuffed);

}  // namespace toblix::sim
