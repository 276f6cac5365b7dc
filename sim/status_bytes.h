// The status bytes the simulated encoder answers with, and what each means.
// toblix-sim --help and its wire log word them this way, and toblix names
// them so when an encoder refuses a card command; every host takes the
// texts from share/simulator_statuses.tsv.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace toblix::sim {

// kStatusNoCard (0x01), kStatusAuthFailed (0x04), kStatusBlockRefused (0x05)
// and kStatusBadRequest (0x09), with their meanings, from share/simulator_statuses.tsv.
#define TOBLIX_SIM_STATUS(name, status, text) inline constexpr std::uint8_t name = status;
#include "simulator_statuses.inc"
#undef TOBLIX_SIM_STATUS

struct StatusMeaning {
  std::uint8_t status;
  std::string_view text;
};
inline constexpr std::array kStatusMeanings{
#define TOBLIX_SIM_STATUS(name, status, text) StatusMeaning{name, text},
#include "simulator_statuses.inc"
#undef TOBLIX_SIM_STATUS
};

// The meaning of a status byte; empty for one the simulator never sends.
constexpr std::string_view StatusMeaningOf(std::uint8_t status) {
  for (const auto& meaning : kStatusMeanings) {
    if (meaning.status == status) return meaning.text;
  }
  return {};
}

}  // namespace toblix::sim
