// A short text in a fixed buffer: the readers build every output text here
// before any of it reaches a host buffer, so nothing is ever allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace toblix {

template <std::size_t Capacity>
class FixedText {
 public:
  // Characters that do not fit are dropped; no caller builds a longer text.
  constexpr void Append(std::string_view text) noexcept {
    for (const char c : text) Push(c);
  }

  // value in decimal with '0's in front up to min_digits, as "%0*u" writes it.
  constexpr void AppendDecimal(std::uint32_t value, std::size_t min_digits) noexcept {
    std::array<char, 10> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (std::size_t pad = count; pad < min_digits; ++pad) Push('0');
    while (count > 0) Push(digits[--count]);
  }

  // value in lower-case hexadecimal without leading zeros.
  constexpr void AppendHex(std::uint32_t value) noexcept {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::array<char, 8> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = kDigits[value % 16];
      value /= 16;
    } while (value != 0);
    while (count > 0) Push(digits[--count]);
  }

  [[nodiscard]] constexpr std::string_view View() const noexcept { return {chars_.data(), size_}; }
  [[nodiscard]] constexpr std::size_t Size() const noexcept { return size_; }

 private:
  constexpr void Push(char c) noexcept {
    if (size_ < Capacity) chars_[size_++] = c;
  }

  std::array<char, Capacity> chars_{};
  std::size_t size_ = 0;
};

}  // namespace toblix
