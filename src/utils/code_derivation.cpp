#include "utils/code_derivation.h"

namespace toblix {
namespace {

using Block = std::array<std::uint8_t, kCodeLength>;

// Where the masked characters go: B[k] = u[kArrangement[k]].
constexpr std::array<std::size_t, kCodeLength> kArrangement{4, 5, 6, 7, 11, 10, 9, 8, 3, 2, 1, 0};

// The output order of the words (W1, W2, W0) and, within a word, the byte
// taken for each character (b0, b3, b2, b1) with the step that lands it.
constexpr std::array<std::size_t, 3> kWordOrder{1, 2, 0};
struct CodeCharacter {
  std::size_t byte;
  std::uint8_t step;
};
constexpr std::array<CodeCharacter, 4> kWordCharacters{{{0, 48}, {3, 97}, {2, 98}, {1, 49}}};

constexpr bool IsAlphanumeric(std::uint8_t c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr std::uint8_t ReverseBits(std::uint8_t byte) noexcept {
  std::uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit)
    reversed = static_cast<std::uint8_t>((reversed << 1) | ((byte >> bit) & 1));
  return reversed;
}

void MultiplyWord(Block& block, std::size_t word, std::uint32_t multiplier) noexcept {
  const std::size_t at = 4 * word;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(block[at + i]) << (8 * i);
  value *= multiplier;
  for (std::size_t i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::uint8_t StepToAlphanumeric(std::uint8_t c, std::uint8_t step) noexcept {
  while (!IsAlphanumeric(c)) c = static_cast<std::uint8_t>(c + step);
  return c;
}

DerivedCode DeriveCode(std::string_view text, std::span<const std::uint8_t, kCodeLength> data) noexcept {
  Block s{};
  s.fill(' ');
  for (std::size_t i = 0; i < text.size() && i < kCodeLength; ++i) s[i] = static_cast<std::uint8_t>(text[i]);

  // A high bit of a character survives only where its mirror character has it clear.
  Block u{};
  for (std::size_t i = 0; i < kCodeLength; ++i) {
    u[i] = static_cast<std::uint8_t>(s[i] & ((~s[kCodeLength - 1 - i] & 0xF0) | 0x0F));
  }

  Block block{};
  for (std::size_t k = 0; k < kCodeLength; ++k) block[k] = u[kArrangement[k]];
  for (std::size_t word = 0; word < kCodeMultipliers.size(); ++word) {
    MultiplyWord(block, word, kCodeMultipliers[word]);
  }
  for (std::size_t k = 0; k < kCodeLength; ++k) {
    block[k] = ReverseBits(static_cast<std::uint8_t>(~(block[k] ^ data[k])));
  }

  DerivedCode code{};
  std::size_t next = 0;
  for (std::size_t word : kWordOrder) {
    for (const CodeCharacter& c : kWordCharacters) {
      code[next++] = static_cast<char>(StepToAlphanumeric(block[4 * word + c.byte], c.step));
    }
  }
  return code;
}

}  // namespace toblix
