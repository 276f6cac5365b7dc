// The status bytes the simulated encoder answers with, and what each means.
// toblix-sim --help and its wire log word them this way, and toblix names
// them so when an encoder refuses a card command.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace toblix::sim {

inline constexpr std::uint8_t kStatusNoCard = 0x01;        // no card on the encoder
inline constexpr std::uint8_t kStatusAuthFailed = 0x04;    // the key does not open the block's sector
inline constexpr std::uint8_t kStatusBlockRefused = 0x05;  // access bits forbid it, or no such block
inline constexpr std::uint8_t kStatusBadRequest = 0x09;    // unknown command or wrong payload length

struct StatusMeaning {
  std::uint8_t status;
  std::string_view text;
};
inline constexpr std::array<StatusMeaning, 4> kStatusMeanings{{
    {kStatusNoCard, "no card on the encoder"},
    {kStatusAuthFailed, "authentication failed: the key does not open the block's sector"},
    {kStatusBlockRefused, "block refused: the access bits forbid it, or the card has no such block"},
    {kStatusBadRequest, "bad request: unknown command, wrong payload length or a damaged frame"},
}};

// The meaning of a status byte; empty for one the simulator never sends.
constexpr std::string_view StatusMeaningOf(std::uint8_t status) {
  for (const auto& meaning : kStatusMeanings) {
    if (meaning.status == status) return meaning.text;
  }
  return {};
}

}  // namespace toblix::sim
