#include "link/device_commands.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "link/frame.h"
#include "link/link_state.h"

namespace toblix {
namespace {

// Type code by the top two bits of the version word.
constexpr std::array<const char*, 4> kTypeCodes{"EN", "UD", "DR", "UD"};

// The probe's two payload bytes carry no defined value.
constexpr std::array<std::uint8_t, 2> kProbePayload{0x00, 0x00};

bool ProbeOpenPort() noexcept {
  SetScanTimeouts(CurrentLink().port);
  return ExchangeProbe(kCommandVersion, kProbePayload, 2) == kOk;
}

}  // namespace

ResultCode EndOperation(std::uint8_t value) noexcept {
  EncoderFrame reply;
  const std::array<std::uint8_t, 1> payload{value};
  const ResultCode exchanged = Exchange(kCommandEndOperation, payload, reply);
  if (exchanged == kPortOpenFailed || exchanged == kPortSettingsFailed) return kEndOperationNoPort;
  if (exchanged != kOk || reply.Status() != 0) return kExchangeFailed;
  if (reply.Length() != 0) return kBadLength;
  return kOk;
}

ResultCode ReadVersionWord(std::uint16_t& word) noexcept {
  EncoderFrame reply;
  const ResultCode exchanged = Exchange(kCommandVersion, {}, reply);
  if (exchanged != kOk) return exchanged;
  if (reply.Status() != 0) return MapDeviceStatus(reply.Status());
  if (reply.Length() != 2 || reply.Carried() != 2) return kBadLength;  // a cut reply is no version
  word = static_cast<std::uint16_t>(reply.Payload()[0] | (reply.Payload()[1] << 8));
  return kOk;
}

std::int32_t ScanPorts(std::int32_t bound) noexcept {
  LinkState& link = CurrentLink();
  bool found = false;
  if (OpenLinkPort(link) == kOk) {
    found = ProbeOpenPort();
    ClosePort(link.port);
  }
  // Once the first port has been probed, a network port's connect waits the
  // scan's short time too, whether or not any port opened; the ordinary wait
  // is back when the scan ends.
  if (!found) {
    SetScanConnectWait(link.port, true);
    link.port_number = 1;
    // The first pass always runs: port 1 is probed even when bound <= 1.
    do {
      if (OpenLinkPort(link) == kOk) {
        found = ProbeOpenPort();
        if (!found) ++link.port_number;
        ClosePort(link.port);
      } else {
        ++link.port_number;
      }
    } while (!found && link.port_number < bound);
    SetScanConnectWait(link.port, false);
    if (!found) {
      link.port_number = 1;
      return kNoEncoder;
    }
  }
  EndOperation(1);
  return link.port_number;
}

std::size_t FormatEquipmentVersion(std::uint16_t word, std::int32_t baud_rate,
                                   std::span<char, kVersionTextBytes> text) noexcept {
  const char* baud = baud_rate == 9600 ? "96" : "57";
  const unsigned number = word & 0x3FFFU;
  // Word 0x4065 at 57600 baud: the top bits 01 pick "UD", the low 14 bits are 101, and the text is
  // "57UD1.01".
  const int written = std::snprintf(text.data(), text.size(), "%s%s%u.%02u", baud,
                                    kTypeCodes[word >> 14], number / 100, number % 100);
  return written < 0 ? 0 : static_cast<std::size_t>(written);
}

ResultCode GetEquipmentVersionText(char* text) noexcept {
  std::uint16_t word = 0;
  const ResultCode read = ReadVersionWord(word);
  if (read != kOk) return read;
  std::array<char, kVersionTextBytes> formatted{};
  const std::size_t length = FormatEquipmentVersion(word, CurrentLink().baud_rate, formatted);
  // The extra byte is the terminator; the caller's buffer needs room for kVersionTextBytes.
  if (text != nullptr) std::memcpy(text, formatted.data(), length + 1);
  return kOk;
}

std::int32_t LinkToEncoder(std::int32_t bound, std::int32_t first_port, char* version_text) noexcept {
  LinkState& link = CurrentLink();
  link.baud_rate = kDefaultBaudRate;
  link.port_number = first_port;
  const std::int32_t found = ScanPorts(bound);
  if (found == kNoEncoder) return kNoEncoder;
  link.port_number = found;
  // The result is ignored: the port found is returned even if the version cannot be read.
  GetEquipmentVersionText(version_text);
  return found;
}

}  // namespace toblix
