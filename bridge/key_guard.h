// The system key in every form the library writes it to a card: as given
// (the six bytes a sector trailer's key A holds) and scrambled (what every
// request to the encoder carries and what the installation card stores).
// No answer of the bridge may carry either: a raw block holding one is
// refused, and every answer is looked over before it leaves.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace toblix::bridge {

class KeyGuard {
 public:
  explicit KeyGuard(std::string_view key_text);

  // Whether bytes hold one of the forms, at any offset.
  [[nodiscard]] bool InBytes(std::span<const std::uint8_t> bytes) const;
  // Whether a text carries one of the forms as hexadecimal digits, in either
  // letter case, the bytes side by side or one separator (blank, colon,
  // hyphen, comma) apart.
  [[nodiscard]] bool InText(std::string_view text) const;

 private:
  std::array<std::array<std::uint8_t, 6>, 2> forms_{};
};

}  // namespace toblix::bridge
