/*
 * Turns a numeric result into words by looking it up in tables built at compile time from shared
 * lists. ResultMeaning starts from the library's meaning and, depending on the source, adds the
 * encoder or device status the same number could stand for. DescribeResult puts the number in
 * front.
 */
#include "results.h"

#include <toblix.h>

#include <array>
#include <string_view>
#include <utility>

#include "status_bytes.h"

namespace toblix::cli {
namespace {

struct Meaning {
  std::int32_t code;
  std::string_view text;
};

// The meanings and the device-status map come from share/, the one table
// every host words results by.
constexpr std::array kMeanings{
#define TOBLIX_MEANING(name, code, text) Meaning{name, text},
#include "result_meanings.inc"
#undef TOBLIX_MEANING
};
// The list is expanded a second time to compare its codes with the toblix.h constants, so a
// mismatch stops the build.
#define TOBLIX_MEANING(name, code, text) \
  static_assert((name) == (code), #name " has another code in toblix.h");
#include "result_meanings.inc"
#undef TOBLIX_MEANING

// Every status not listed maps to 6.
constexpr std::array kDeviceStatusMap{
#define TOBLIX_DEVICE_STATUS(status, result) std::pair<int, int>{status, result},
#include "device_statuses.inc"
#undef TOBLIX_DEVICE_STATUS
};

std::string DeviceStatusesFor(std::int32_t code) {
  // 6 is the catch-all, so it is answered before the scan: a list of statuses could not be
  // complete.
  if (code == 6) return "a device status the library does not name";
  std::string list;
  int count = 0;
  for (const auto& [status, mapped] : kDeviceStatusMap) {
    if (mapped != code || status == 0) continue;
    list += (count++ == 0 ? "" : " or ") + std::to_string(status);
  }
  if (count == 0) return {};
  return "device status " + list;
}

}  // namespace

std::string LibraryMeaning(std::int32_t code) {
  for (const auto& meaning : kMeanings) {
    if (meaning.code == code) return std::string(meaning.text);
  }
  return {};
}

std::string ResultMeaning(std::int32_t code, ResultSource source) {
  const std::string library = LibraryMeaning(code);
  if (code == 0) return library;
  switch (source) {
    case ResultSource::kEncoderStatus:
      // A raw status is one byte and 0 means success, so other codes skip this reading. The bounds
      // also make the cast below lossless.
      if (code >= 1 && code <= 255) {
        std::string status = "encoder status " + std::to_string(code);
        const auto simulated = sim::StatusMeaningOf(static_cast<std::uint8_t>(code));
        status +=
            simulated.empty()
                ? " (the encoder refused the command)"
                : " (the encoder refused the command; in the simulator: " + std::string(simulated) + ")";
        if (!library.empty()) return library + ", or " + status;
        return status;
      }
      break;
    case ResultSource::kDeviceStatus: {
      const std::string statuses = DeviceStatusesFor(code);
      if (!statuses.empty()) {
        if (!library.empty()) return library + ", or the encoder's " + statuses;
        return "the encoder refused the command (" + statuses + ")";
      }
      break;
    }
    case ResultSource::kLibrary: break;
  }
  // Reached when the source added nothing to the library's own meaning.
  if (!library.empty()) return library;
  return "library code " + std::to_string(code) + ", which the library does not document";
}

std::string DescribeResult(std::int32_t code, ResultSource source) {
  return std::to_string(code) + ": " + ResultMeaning(code, source);
}

}  // namespace toblix::cli
