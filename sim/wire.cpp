/*
 * Builds and parses the frames of the encoder's serial protocol. InnerFrame lays out header, code,
 * length, payload and the check value from WireCheck; StuffFrame then escapes that and adds the
 * delimiters. ParseRequest goes the other way, from the bytes between two delimiters to a command
 * and payload, or nullopt when anything disagrees.
 */
#include "wire.h"

#include <algorithm>

namespace toblix::sim {

// A bitwise CRC-16, low bit first, with no final inversion; empty input gives 0xFFFF.
std::uint16_t WireCheck(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc =
          (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// Stuffing comes after the check value is computed, so check bytes are escaped too: 7E becomes 7D
// 5E.
std::vector<std::uint8_t> StuffFrame(std::span<const std::uint8_t> inner) {
  std::vector<std::uint8_t> wire{kDelimiter};
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const std::uint8_t byte = inner[i];
    // The header is never stuffed.
    if (i >= 4 && (byte == kDelimiter || byte == kEscape)) {
      wire.push_back(kEscape);
      wire.push_back(static_cast<std::uint8_t>(byte - 0x20));
    } else {
      wire.push_back(byte);
    }
  }
  wire.push_back(kDelimiter);
  return wire;
}

std::vector<std::uint8_t> InnerFrame(std::uint8_t code, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> inner(std::begin(kFrameHeader), std::end(kFrameHeader));
  inner.push_back(code);
  // Holds the low eight bits of the size, so 300 payload bytes are announced as 44.
  inner.push_back(static_cast<std::uint8_t>(payload.size()));
  inner.insert(inner.end(), payload.begin(), payload.end());
  const std::uint16_t check = WireCheck(inner);
  inner.push_back(static_cast<std::uint8_t>(check >> 8));
  inner.push_back(static_cast<std::uint8_t>(check & 0xFF));
  return inner;
}

std::optional<Request> ParseRequest(std::span<const std::uint8_t> stuffed) {
  std::vector<std::uint8_t> inner;
  for (std::size_t i = 0; i < stuffed.size(); ++i) {
    if (stuffed[i] == kEscape) {
      // An escape at the very end has no byte to restore.
      if (i + 1 == stuffed.size()) return std::nullopt;
      inner.push_back(static_cast<std::uint8_t>(stuffed[++i] + 0x20));
    } else {
      inner.push_back(stuffed[i]);
    }
  }
  // Eight is the frame without payload: four header bytes, command, length and two check bytes.
  if (inner.size() < 8 || !std::equal(std::begin(kFrameHeader), std::end(kFrameHeader), inner.begin())) {
    return std::nullopt;
  }
  const std::size_t length = inner[5];
  if (inner.size() != 8 + length) return std::nullopt;
  const std::uint16_t check = WireCheck(std::span(inner).first(6 + length));
  if (inner[6 + length] != (check >> 8) || inner[7 + length] != (check & 0xFF)) return std::nullopt;
  Request request;
  request.command = inner[4];
  request.payload.assign(inner.begin() + 6, inner.begin() + 6 + static_cast<std::ptrdiff_t>(length));
  return request;
}

}  // namespace toblix::sim
