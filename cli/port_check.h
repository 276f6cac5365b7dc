// Where a port number leads and why no encoder answers there. Shared by
// toblix and toblix-bridge, so both name the same cause in the same words.
//
//   ResolvePort("COM3" | "3" | "/dev/ttyUSB0")  the port number for this run
//   MapPort(n)        the device n maps to and why (the library's own rule)
//   InspectDevice(p)  exists, busy, readable: looked at, never written
//   CheckEncoder(n)   one exchange through the exports: does an encoder answer?
//
// The only encoder I/O is CheckEncoder's version request, through the
// exported functions, on port n alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "forms.h"
#include "report.h"

namespace toblix::cli {

// A port as typed: 3, COM3 (any case) or a device path. A path is mapped to a
// port number that nothing else maps (TOBLIX_COM<n> set in this process's
// environment), so the exports reach exactly that device.
Parsed<int> ResolvePort(std::string_view text);

// The port given by --port, else by TOBLIX_PORT; a UsageError when neither is.
int RequirePort(std::string_view option_text);

enum class MappingSource {
  kVariable,       // TOBLIX_COM<n> names the device
  kEmptyVariable,  // TOBLIX_COM<n> is set but empty: unmapped on purpose
  kAutomatic,      // the automatic numbering of serial devices
  kUnmapped,       // nothing maps the number
};

struct PortMapping {
  int port = 0;
  std::string device;  // empty when unmapped
  MappingSource source = MappingSource::kUnmapped;
  [[nodiscard]] bool Mapped() const { return !device.empty(); }
  // "TOBLIX_COM5", "automatic numbering", "TOBLIX_COM5 is empty", "unmapped".
  [[nodiscard]] std::string Why() const;
};
PortMapping MapPort(int port);

// What this user sees of a device without writing to it.
struct DeviceState {
  bool network = false;  // tcp:// or rfc2217://: nothing to look at locally
  bool exists = false;
  bool readable = false;       // this user may open it for reading and writing
  bool busy = false;           // another program holds it
  int open_error = 0;          // errno of the trial open, 0 when it opened
  bool terminal = false;       // it opened as a terminal, as a serial device does
  std::string group;           // the device's group (dialout on most systems)
  bool in_group = false;       // this user is a member of it
  bool group_may_use = false;  // the group may read and write it
};
DeviceState InspectDevice(const std::string& path);

// Why no encoder answered, in the order a technician would look.
enum class PortCause {
  kAnswered,    // an encoder answered
  kUnmapped,    // the number maps to no device
  kMissing,     // the device does not exist
  kPermission,  // this user may not open the device
  kBusy,        // another program holds the device
  kNotSerial,   // the device opens but refuses serial settings
  kSilent,      // the device opens but nothing answers
  kGarbled,     // something answers, but not with the encoder's frames
  kNotEncoder,  // something answers, but not as the encoder (an echo, bytes without frames)
  kOpenFailed,  // the open failed for a reason not seen from here
};

struct EncoderCheck {
  int port = 0;
  std::int32_t code = 0;        // GetEquipmentVersion's result
  std::int32_t first_code = 0;  // its result the first time, before a garbled reply was asked again
  PortCause cause = PortCause::kAnswered;
  std::string version;  // the encoder's version text when it answered
  PortMapping mapping;
  DeviceState device;  // inspected when the port did not open
  bool echo = false;   // the device sent the request back as it was
  [[nodiscard]] bool Answered() const { return cause == PortCause::kAnswered; }
  // "no encoder answered on port 5"; empty when it answered.
  [[nodiscard]] std::string Message() const;
  // The cause with what to do about it, one line each; empty when it answered.
  [[nodiscard]] std::vector<std::string> Causes() const;
};

// Selects port n for the calls that use the stored port (ReadMIFS, WriteMIFS,
// GetEquipmentVersion) and asks the encoder there for its version: one
// exchange, on that port only. On failure the device is inspected for the cause.
EncoderCheck CheckEncoder(int port);

// A check that found no encoder, into a report: the causes as notes, then
// result -1 with "no encoder answered on port 5" as its meaning.
void ReportNoEncoder(const EncoderCheck& check, Report& report);

// What a card call's 212, 104 or 223 most often means once the encoder has
// answered; empty for other codes.
std::string CardFailureHint(std::int32_t code);

}  // namespace toblix::cli
