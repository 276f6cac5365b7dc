#include "results.h"

#include <toblix.h>

#include <array>
#include <string_view>
#include <utility>

namespace toblix::cli {
namespace {

struct Meaning {
  std::int32_t code;
  std::string_view text;
};

constexpr std::array kMeanings{
    Meaning{TOBLIX_OK, "success"},
    Meaning{TOBLIX_NO_ENCODER, "no encoder answered on any port tried"},
    Meaning{TOBLIX_PORT_OPEN_FAILED, "opening the serial port failed, or reading its settings failed"},
    Meaning{TOBLIX_ARGUMENTS_REFUSED, "the library refused the combination of the card's arguments"},
    Meaning{TOBLIX_CARD_KEY_LENGTH, "the card key is not 12 characters long"},
    Meaning{TOBLIX_ALREADY_FORMATTED, "the sector already opens with the system key"},
    Meaning{TOBLIX_CARD_KEY_REFUSED, "the sector does not open with the card key given"},
    Meaning{TOBLIX_TRAILER_WRITE_FAILED, "writing the new sector trailer failed"},
    Meaning{TOBLIX_SECTOR_OUT_OF_RANGE, "the sector is outside 0 to 39"},
    Meaning{TOBLIX_NOT_SUPPORTED, "not supported: the function returns at once and does nothing"},
    Meaning{TOBLIX_BLOCK_WRITE_FAILED, "writing a block of the card failed"},
    Meaning{TOBLIX_SERIAL_READ_FAILED, "reading the card's serial number for key diversification failed"},
    Meaning{TOBLIX_BAD_HEADER, "the reply frame does not begin with the fixed header"},
    Meaning{TOBLIX_BAD_LENGTH, "the reply's length byte is not the one expected"},
    Meaning{TOBLIX_BAD_CHECK, "the reply frame's check value is wrong"},
    Meaning{TOBLIX_PORT_SETTINGS_FAILED, "applying the serial port's settings or read time-outs failed"},
    Meaning{TOBLIX_TIMEOUT, "no reply from the encoder, or the reply stopped before its end"},
    Meaning{TOBLIX_APPEND_FAILED, "the text could not be appended to the file"},
    Meaning{TOBLIX_TEXT_TOO_LONG, "the text is longer than 12 characters"},
};

// The encoder's device statuses and the codes the version read maps them to;
// every status not listed maps to 6.
constexpr std::array<std::pair<int, int>, 40> kDeviceStatusMap{{
    {10, 211},  {128, 235}, {129, 236}, {130, 230}, {131, 233}, {132, 240}, {133, 215}, {134, 216},
    {138, 242}, {144, 2},   {145, 254}, {146, 253}, {147, 252}, {148, 251}, {149, 250}, {150, 249},
    {151, 248}, {152, 247}, {153, 246}, {154, 244}, {155, 242}, {156, 242}, {157, 240}, {158, 238},
    {159, 237}, {160, 236}, {161, 235}, {162, 234}, {163, 246}, {164, 222}, {165, 212}, {166, 219},
    {167, 208}, {168, 207}, {249, 239}, {250, 243}, {251, 209}, {252, 210}, {253, 230}, {254, 232},
}};

std::string DeviceStatusesFor(std::int32_t code) {
  if (code == 6) return "a device status the library does not name";
  std::string list;
  int count = 0;
  for (const auto& [status, mapped] : kDeviceStatusMap) {
    if (mapped != code) continue;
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
      if (code >= 1 && code <= 255) {
        const std::string status = "encoder status " + std::to_string(code);
        if (!library.empty()) return library + ", or " + status;
        return status + " (the encoder refused the command)";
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
  if (!library.empty()) return library;
  return "library code " + std::to_string(code) + ", which the library does not document";
}

std::string DescribeResult(std::int32_t code, ResultSource source) {
  return std::to_string(code) + ": " + ResultMeaning(code, source);
}

}  // namespace toblix::cli
