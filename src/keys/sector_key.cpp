#include "keys/sector_key.h"

#include <algorithm>
#include <array>

#include "utils/c_scan.h"

namespace toblix {
namespace {

// The diversification permutation is shared with the encoder's firmware and
// the locks, like the scrambling constants: fixed forever.
// Diversification: bits 7, 6, 4, 2 and 1 of each serial byte keep their
// positions in its output byte (the other three positions are 0); bits 5, 3
// and 0, in that order, enter the 12-bit accumulator at its low end.
constexpr std::uint8_t kKeptSerialBits = 0xD6;
constexpr std::array<int, 3> kAccumulatedSerialBits{5, 3, 0};

std::uint8_t ReverseBits(std::uint8_t byte) noexcept {
  std::uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit) {
    reversed = static_cast<std::uint8_t>((reversed << 1) | ((byte >> bit) & 1));
  }
  return reversed;
}

std::uint8_t ScanHexPair(std::string_view pair) noexcept {
  return static_cast<std::uint8_t>(ScanHex(pair) & 0xFF);
}

}  // namespace

void ParseHexKey(std::string_view text, std::span<std::uint8_t> out, std::size_t digit_count) noexcept {
  const std::size_t bytes = std::min(digit_count / 2, out.size());
  for (std::size_t i = 0; i < bytes; ++i) {
    std::array<char, 2> pair{'0', '0'};
    for (std::size_t j = 0; j < 2; ++j) {
      const std::size_t at = 2 * i + j;
      if (at < text.size()) pair[j] = text[at];
    }
    // A terminator inside the view ends the text there, as in C.
    const std::size_t pair_length = pair[0] == '\0' ? 0 : (pair[1] == '\0' ? 1 : 2);
    out[i] = ScanHexPair(std::string_view(pair.data(), pair_length));
  }
}

void ScrambleKey(SectorKey& key) noexcept {
  for (auto& byte : key) byte = ReverseBits(byte);
  std::reverse(key.begin(), key.end());
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>((key[i] ^ kScrambleMask[i]) + kScrambleAddend[i]);
  }
}

void UnscrambleKey(SectorKey& key) noexcept {
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>((key[i] - kScrambleAddend[i]) ^ kScrambleMask[i]);
  }
  std::reverse(key.begin(), key.end());
  for (auto& byte : key) byte = ReverseBits(byte);
}

SectorKey DiversifyKey(const SectorKey& key, const CardSerial& serial) noexcept {
  SectorKey out{};
  std::uint32_t accumulator = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t s = serial[i];
    out[3 - i] = static_cast<std::uint8_t>(s & kKeptSerialBits);
    for (int bit : kAccumulatedSerialBits) accumulator = (accumulator << 1) | ((s >> bit) & 1U);
  }
  accumulator &= 0xFFF;
  out[4] = static_cast<std::uint8_t>((serial[4] & 0xF0) | ((accumulator >> 8) & 0x0F));
  out[5] = static_cast<std::uint8_t>(accumulator & 0xFF);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(out[i] ^ key[i]);
  return out;
}

ResultCode SelectSectorKey(std::uint32_t diversify, std::string_view key_text, SectorKey& out) noexcept {
  SectorKey key{};
  ParseHexKey(key_text, key, 12);
  if ((diversify & 0xFF) != 0) {
    CardSerial serial{};
    if (ReadCardSerial(serial) != kOk) return kSerialReadFailed;
    key = DiversifyKey(key, serial);
  }
  ScrambleKey(key);
  out = key;
  return kOk;
}

}  // namespace toblix
