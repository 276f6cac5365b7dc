/*
 * Formats one exchange of the simulator as two lines of text, the request marked > and the reply
 * marked <. ExchangeLines builds both from the same stamp and picks the wording by whether the
 * frame was well formed, whether it was answered and whether a fault is set. Nothing is kept
 * between calls, and the text goes back to the caller.
 */
#include "wire_log.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "fault_plan.h"

namespace toblix::sim {
namespace {

struct CommandEntry {
  std::uint8_t command;
  const char* name;
};
constexpr std::array<CommandEntry, 5> kCommands{{
    {0x8C, "end of operation"},
    {0x8D, "version"},
    {0x90, "card serial"},
    {0x93, "block read"},
    {0x94, "block write"},
}};

// Gives local time, not UTC. The milliseconds come from the count since the epoch, because std::tm
// stops at whole seconds: a count ending in 5042 ms prints .042.
std::string Stamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return text.data();
}

std::string StatusText(std::uint8_t status) {
  std::array<char, 8> hex{};
  std::snprintf(hex.data(), hex.size(), "0x%02X", status);
  if (status == 0) return std::string("status ") + hex.data() + " ok";
  // Zero was handled above, so a code with an empty meaning reads as "refused" next to its hex
  // value.
  const auto meaning = StatusMeaningOf(status);
  return std::string("status ") + hex.data() + " " + (meaning.empty() ? "refused" : std::string(meaning));
}

}  // namespace

std::string CommandName(std::uint8_t command) {
  for (const auto& entry : kCommands) {
    if (entry.command == command) return entry.name;
  }
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "command 0x%02X", command);
  return text.data();
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "-";
  std::string text;
  for (const auto byte : bytes) {
    std::array<char, 4> pair{};
    std::snprintf(pair.data(), pair.size(), "%02X", byte);
    // The separator depends on text being empty, so no space leads or trails.
    text += (text.empty() ? "" : " ") + std::string(pair.data());
  }
  return text;
}

std::string ExchangeLines(const Exchange& exchange, std::chrono::system_clock::time_point when) {
  const std::string stamp = Stamp(when);
  // Command and payload are left out here, since a damaged frame gives no values to rely on.
  if (!exchange.well_formed) {
    return stamp + " > a damaged frame (header, length or check value wrong)\n" + stamp + " < " +
           (exchange.answered ? StatusText(exchange.status) : std::string("no reply (silent)")) + "\n";
  }
  std::string text =
      stamp + " > " + CommandName(exchange.command) + "  payload " + HexBytes(exchange.payload) + "\n";
  text += stamp + " < ";
  // Silence without a fault is told apart first; the next line can then dereference fault.
  if (!exchange.answered && !exchange.fault) return text + "no reply (silent)\n";
  if (!exchange.answered) return text + "no reply (fault " + FaultKindNameOf(exchange.fault->kind) + ")\n";
  text += StatusText(exchange.status) + "  payload " + HexBytes(exchange.data);
  if (exchange.fault) text += std::string("  (fault ") + FaultKindNameOf(exchange.fault->kind) + ")";
  return text + "\n";
}

}  // namespace toblix::sim
