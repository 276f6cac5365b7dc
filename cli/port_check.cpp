#include "port_check.h"

#include <toblix.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "link/device_commands.h"
#include "link/frame.h"
#include "port_check_platform.h"
#include "ports/network_url.h"
#include "ports/serial_port.h"
#include "results.h"

namespace toblix::cli {

std::string VariableName(int port) {
  return "TOBLIX_COM" + std::to_string(port);
}

// Null means unset, which MapPort treats differently from an empty value. The text belongs to the
// environment, so copy it before SetVariable changes the same name.
const char* Variable(int port) {
  return std::getenv(VariableName(port).c_str());
}

std::string AutomaticDevice(int port) {
  std::array<char, 4096> path{};
  if (!PortDevicePath(port, path)) return {};
  return path.data();
}

// Only the separator is tested, not the scheme; whether the rest makes sense is left to
// ParseNetworkUrl.
bool IsNetwork(std::string_view device) {
  return device.find("://") != std::string_view::npos;
}

// Nothing local to look at, and no file permission applies; a URL that
// does not parse maps the number to nothing.
DeviceState NetworkDeviceState(std::string_view url) {
  DeviceState state;
  NetworkTarget target;
  state.network = true;
  state.exists = state.readable = ParseNetworkUrl(url, target);
  return state;
}

namespace {

// A Telnet server takes a raw request's 0xFF bytes for commands and doubles
// them in the reply: a tcp:// port that is silent or garbled may be one.
std::vector<std::string> WithTelnetHint(const std::string& path, std::string cause) {
  std::vector<std::string> causes{std::move(cause)};
  if (path.rfind("tcp://", 0) == 0) {
    causes.emplace_back(
        "a Telnet (RFC 2217) server garbles raw requests: such a port is mapped as rfc2217://HOST:PORT");
  }
  return causes;
}

// The numbers ResolvePort gave device paths in this run.
std::vector<int>& AssignedNumbers() {
  static std::vector<int> numbers;
  return numbers;
}

// A number that nothing maps yet, for a device given by its path; the
// highest first, away from the automatic numbering.
int FreePortNumber() {
  for (int port = 255; port >= 1; --port) {
    // A variable that is set but empty still counts as taken, because Variable is not null. If
    // TOBLIX_COM255 is empty and 254 has neither variable nor device, the result is 254.
    if (Variable(port) == nullptr && !platform::DeviceBehind(port)) return port;
  }
  // 0 is outside the port range, so it can stand for "none left"; ResolvePort turns it into a
  // refusal.
  return 0;
}

// KeyCard stores its port before anything else and refuses a list mode
// outside 0-4 before any exchange: the one export that selects a port
// without touching it. Block 0 and an empty key besides, so that even a
// KeyCard that did not refuse could write nothing to a card.
void SelectPort(int port) {
  constexpr std::int32_t kNoSuchListMode = -1;
  // The refusal is the expected outcome, so nothing is checked here.
  KeyCard(port, 0, 0, 0, "", "", 0, "", "", "", "", "", "", 0, 0, kNoSuchListMode, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The order of the tests decides the cause. A missing device also has readable false, so exists
// must be asked first, or an unplugged encoder would be reported as a permission problem.
PortCause CauseOfOpenFailure(const DeviceState& device) {
  if (device.network) return PortCause::kOpenFailed;
  if (!device.exists) return PortCause::kMissing;
  if (!device.readable) return PortCause::kPermission;
  if (device.busy) return PortCause::kBusy;
  // It opened here but the library could not read its serial settings: a
  // file or another device, not a serial port.
  if (device.open_error == 0 && !device.terminal) return PortCause::kNotSerial;
  return PortCause::kOpenFailed;
}

// Only an open failure consults device. CheckEncoder inspects it for that code alone, so for the
// others it is still a default DeviceState.
PortCause CauseOf(std::int32_t code, const DeviceState& device) {
  switch (code) {
    case TOBLIX_OK: return PortCause::kAnswered;
    case TOBLIX_PORT_OPEN_FAILED: return CauseOfOpenFailure(device);
    case TOBLIX_PORT_SETTINGS_FAILED: return PortCause::kNotSerial;
    case TOBLIX_TIMEOUT: return PortCause::kSilent;
    case TOBLIX_BAD_HEADER:
    case TOBLIX_BAD_LENGTH:
    case TOBLIX_BAD_CHECK: return PortCause::kGarbled;
    default: return PortCause::kAnswered;  // a device status: the encoder answered, and refused
  }
}

// An encoder's version text: printable, not empty.
bool LooksLikeVersion(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Whether bytes hold one sound reply frame, read by the library's own receiver.
bool HoldsFrame(const std::vector<std::uint8_t>& bytes) {
  struct Cursor {
    const std::vector<std::uint8_t>* bytes;
    std::size_t next;
  } cursor{&bytes, 0};
  const ByteReader read = [](std::uint8_t& byte, void* context) {
    auto* c = static_cast<Cursor*>(context);
    if (c->next >= c->bytes->size()) return false;
    byte = (*c->bytes)[c->next++];
    return true;
  };
  EncoderFrame reply;
  return ReceiveFrameFrom(reply, read, &cursor) == TOBLIX_OK;
}

// The version request exactly as the library writes it.
std::vector<std::uint8_t> VersionRequest() {
  EncoderFrame frame;
  BuildFrame(frame, kCommandVersion, 0, {});
  EncodeFrame(frame);
  const auto wire = frame.Wire();
  return {wire.begin(), wire.end()};
}

}  // namespace

PortMapping MapPort(int port) {
  PortMapping mapping;
  mapping.port = port;
  // The variable counts where the library follows it: any text on POSIX, only a URL on Windows.
  if (const char* value = Variable(port); value != nullptr && platform::MappableText(value)) {
    mapping.device = value;
    // An empty value ends the search too: device stays empty, Mapped() is false and the automatic
    // numbering is not tried. On POSIX, setting TOBLIX_COM5 to nothing therefore switches number 5
    // off.
    mapping.source = *value == '\0' ? MappingSource::kEmptyVariable : MappingSource::kVariable;
    return mapping;
  }
  mapping.device = AutomaticDevice(port);
  mapping.source = mapping.device.empty() ? MappingSource::kUnmapped : MappingSource::kAutomatic;
  return mapping;
}

Parsed<int> ResolvePort(std::string_view text) {
  const std::string kForm =
      std::string("expected a port number 1 to 255, COM3 or ") + platform::kOtherPortForms;
  // The length test comes first so that text[3] can be read. "com12" becomes "12", while "COMX"
  // keeps its prefix and is refused below.
  if (text.size() > 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(text[2])) == 'M' &&
      std::isdigit(static_cast<unsigned char>(text[3])) != 0) {
    text.remove_prefix(3);
  }
  if (text.find('/') == std::string_view::npos) {
    const auto port = ParsePort(text);
    // Text that does not start with a digit, such as "ttyUSB0", gets the list of accepted forms;
    // text that does keeps ParsePort's own refusal.
    if (!port && (text.empty() || std::isdigit(static_cast<unsigned char>(text[0])) == 0))
      return Parsed<int>::Refused(kForm);
    return port;
  }
  const std::string path(text);
  if (!platform::MappableText(path)) return Parsed<int>::Refused(kForm);
  // A path that a variable already names keeps that number, the lowest if several match, so
  // resolving it twice uses up one number. The comparison is by text: a symlink to the same device
  // counts as another path.
  for (int port = 1; port <= 255; ++port) {
    const char* mapped = Variable(port);
    if (mapped != nullptr && path == mapped) return port;
  }
  const int port = FreePortNumber();
  if (port == 0) return Parsed<int>::Refused("every port number 1 to 255 is mapped already");
  // From here on MapPort finds the path under this number. With no variables set and no device
  // behind 255, /dev/ttyUSB0 is stored in TOBLIX_COM255 and 255 is returned.
  platform::SetVariable(VariableName(port), path);
  AssignedNumbers().push_back(port);
  return port;
}

// An empty option counts as not given, and so does an empty TOBLIX_PORT. Both sources go through
// ResolvePort, so the default may be a device path as well.
int RequirePort(std::string_view option_text) {
  if (!option_text.empty()) return Require("--port", option_text, ResolvePort(option_text));
  const char* fallback = std::getenv("TOBLIX_PORT");
  if (fallback == nullptr || *fallback == '\0') {
    throw UsageError(
        "--port is required: a port number (3), COM3 or a device path (/dev/ttyUSB0); "
        "TOBLIX_PORT gives a default");
  }
  return Require("TOBLIX_PORT", fallback, ResolvePort(fallback));
}

std::string PortMapping::Why() const {
  switch (source) {
    case MappingSource::kVariable: {
      const auto& assigned = AssignedNumbers();
      // A number that ResolvePort assigned in this run has a variable the user never set, so its
      // name would explain nothing.
      if (std::find(assigned.begin(), assigned.end(), port) != assigned.end()) return "--port";
      return VariableName(port);
    }
    case MappingSource::kEmptyVariable: return VariableName(port) + " is empty";
    case MappingSource::kAutomatic: return platform::kAutomaticWhy;
    case MappingSource::kUnmapped: break;
  }
  return "unmapped";
}

EncoderCheck CheckEncoder(int port) {
  EncoderCheck check;
  check.port = port;
  check.mapping = MapPort(port);
  if (!check.mapping.Mapped()) {
    check.code = check.first_code = TOBLIX_PORT_OPEN_FAILED;
    check.cause = PortCause::kUnmapped;
    return check;
  }
  SelectPort(port);
  std::array<char, 16> version{};
  check.code = GetEquipmentVersion(0, version.data());
  check.first_code = check.code;
  // A garbled reply may be the rest of an exchange a host killed part-way
  // left on the line: one more request before another device is blamed.
  if (CauseOf(check.code, check.device) == PortCause::kGarbled) {
    version.fill('\0');
    check.code = GetEquipmentVersion(0, version.data());
  }
  if (check.code == TOBLIX_PORT_OPEN_FAILED) check.device = InspectDevice(check.mapping.device);
  check.cause = CauseOf(check.code, check.device);
  if (check.code == TOBLIX_OK) check.version = version.data();
  if (check.code == TOBLIX_OK ? !LooksLikeVersion(check.version)
                              : check.cause == PortCause::kSilent || check.cause == PortCause::kAnswered) {
    // No version, silence or a refusal: is it the encoder at all? A device
    // that echoes the request sends back the very bytes; one that sends
    // anything without the frame is no encoder either.
    const std::vector<std::uint8_t> request = VersionRequest();
    const std::vector<std::uint8_t> back = platform::TrialExchange(check.mapping.device, request);
    const bool echo =
        back.size() >= request.size() && std::equal(request.begin(), request.end(), back.begin());
    // An encoder that answers this time sends a sound frame: then the first
    // failure stands as it was.
    if (!echo && HoldsFrame(back)) return check;
    if (echo || (check.cause == PortCause::kSilent && !back.empty()) || check.code == TOBLIX_OK) {
      check.echo = echo;
      check.cause = PortCause::kNotEncoder;
    }
  }
  return check;
}

std::string EncoderCheck::Message() const {
  if (Answered()) return {};
  const std::string where = "no encoder answered on port " + std::to_string(port);
  return mapping.Mapped() ? where + " (" + mapping.device + ")" : where;
}

std::vector<std::string> EncoderCheck::Causes() const {
  const std::string& path = mapping.device;
  const std::string from = " (" + mapping.Why() + ")";
  const std::string example = VariableName(port) + "=" + platform::kExampleDevice;
  switch (cause) {
    case PortCause::kAnswered: return {};
    case PortCause::kUnmapped:
      if (mapping.source == MappingSource::kEmptyVariable) {
        return {
            VariableName(port) + " is set but empty, which leaves port " + std::to_string(port) + " unmapped",
            "map it to the encoder's device: " + example};
      }
      return {
          "port " + std::to_string(port) + " maps to no device",
          "map it to the encoder's device: " + example + " (toblix ports lists what each number maps to)"};
    case PortCause::kMissing:
      return {"the device " + path + from + " does not exist: is the encoder plugged in?"};
    case PortCause::kPermission: {
      std::vector<std::string> causes{"permission denied: this user may not open " + path + from};
      for (auto& advice : platform::PermissionAdvice(device)) causes.push_back(std::move(advice));
      return causes;
    }
    case PortCause::kBusy:
      return {"the device " + path + from + " is busy: another program holds it" +
              platform::BusyAdvice(path)};
    case PortCause::kNotSerial:
      // Only an rfc2217:// port has settings to refuse over the network.
      if (IsNetwork(path)) {
        return {
            "the server at " + path + from +
                " did not confirm COM-port control (RFC 2217): a raw TCP port is mapped as tcp://HOST:PORT",
            "or it confirmed other line settings than 57600 baud 8N1 without flow control, or purged only "
            "one "
            "of its buffers: check the port's settings on the server"};
      }
      return {"the device " + path + from + " opens but refuses serial settings: it is not a serial port"};
    case PortCause::kSilent:
      if (IsNetwork(path)) {
        return WithTelnetHint(
            path, "the server at " + path + from +
                      " takes the connection but no reply came: it closed the connection, or the "
                      "encoder behind it does not answer (is it switched on, and is this its port "
                      "on the server?)");
      }
      return WithTelnetHint(
          path, "the device " + path + from +
                    " opens but does not answer: is the encoder switched on, and is this its port?");
    case PortCause::kGarbled:
      return WithTelnetHint(path, "something answers on " + path + from +
                                      ", but not as the encoder: not with the encoder's frames (" +
                                      DescribeResult(code) + ", twice): another device on this port?");
    case PortCause::kNotEncoder:
      return {"something answers on " + path + from + ", but not as the encoder: " +
              (echo                ? std::string("it echoes every byte it is sent")
               : code == TOBLIX_OK ? std::string("its reply carries no version")
                                   : "it sends bytes that hold no reply frame") +
              ": another device on this port?"};
    case PortCause::kOpenFailed:
      if (device.network && !device.exists) {
        return {"the network port " + path + from +
                " is not a valid URL: tcp://HOST:PORT or rfc2217://HOST:PORT, the port 1 to 65535"};
      }
      if (device.network) {
        return {"the network port " + path + from +
                " could not be reached: its name does not resolve, the server refuses the connection, or it "
                "accepts none within the read time-out (4 s)"};
      }
      return {"opening " + path + from + " failed" +
              (device.open_error != 0 ? ": " + platform::ErrorText(device.open_error)
                                      : std::string(" (or the encoder answered with device status 144)"))};
  }
  return {};
}

// Call this only when Answered() is false: the result is TOBLIX_NO_ENCODER whatever the check
// holds, and Message would be empty.
void ReportNoEncoder(const EncoderCheck& check, Report& report) {
  for (auto& cause : check.Causes()) report.Note(std::move(cause));
  if (check.cause != PortCause::kUnmapped)
    report.Note("the version request gave " + DescribeResult(check.code));
  report.Result(TOBLIX_NO_ENCODER, check.Message());
}

std::string CardFailureHint(std::int32_t code) {
  switch (code) {
    case TOBLIX_BLOCK_WRITE_FAILED:
      return "most often there is no card on the encoder, or the key does not open the card";
    case TOBLIX_CARD_KEY_REFUSED:
      return "most often the card key does not open the card: a card of another system, or a card "
             "already given another key";
    case TOBLIX_SERIAL_READ_FAILED:
      return "most often there is no card on the encoder, so its serial number could not be read for "
             "the diversified key";
    default: return {};
  }
}

}  // namespace toblix::cli
