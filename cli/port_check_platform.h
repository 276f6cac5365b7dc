// The port check's platform side: what this system can tell of a device, and
// how its causes are worded there. port_check_posix.cpp or
// port_check_win32.cpp, chosen by CMake, defines the platform:: part.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "port_check.h"

namespace toblix::cli {

// Shared by both sides: "TOBLIX_COM5", its value in this process's
// environment (null when unset), the library's own device for a number, and
// whether a mapping is a network URL, and what is known of one here.
std::string VariableName(int port);
const char* Variable(int port);
std::string AutomaticDevice(int port);
bool IsNetwork(std::string_view device);
DeviceState NetworkDeviceState(std::string_view url);

namespace platform {

// The forms of --port beyond a number and COM3, as the usage error names them.
extern const char* const kOtherPortForms;
// A device in TOBLIX_COM<n>=... examples; why a number maps without a variable.
extern const char* const kExampleDevice;
extern const char* const kAutomaticWhy;

// Whether the library follows a TOBLIX_COM<n> holding text, so that MapPort
// reads it and ResolvePort may give text a number of its own.
bool MappableText(const std::string& text);
// Whether a device of this system answers to port number n without any variable.
bool DeviceBehind(int port);
// Sets the variable where both this program and the library read it.
void SetVariable(const std::string& name, const std::string& value);
// The system's words for an error number InspectDevice kept in open_error.
std::string ErrorText(int error);
// What to do when this user may not open the device, one line each.
std::vector<std::string> PermissionAdvice(const DeviceState& device);
// Appended to "another program holds it": how to find out which.
std::string BusyAdvice(const std::string& path);
// After a version request that timed out or was refused: the same request
// written to the local device once more, and the bytes (at most 64) that
// come back within a second. They tell a device that answers garbage or
// echoes what it is sent from a silent or refusing encoder. Nothing where
// the device cannot be looked at.
std::vector<std::uint8_t> TrialExchange(const std::string& path, std::span<const std::uint8_t> request);

}  // namespace platform
}  // namespace toblix::cli
