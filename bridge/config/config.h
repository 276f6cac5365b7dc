// What the service does, from one TOML file (toblix-bridge --config FILE)
// and the options given beside it. Read and checked whole before anything
// starts: a key it does not know, a value of the wrong type, a file that is
// missing, each is refused with the file, the line and the key.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace toblix::bridge::config {

// One [encoders.NAME] table.
struct Encoder {
  std::string name;
  std::string port;  // "3", "COM3", "/dev/ttyUSB0", "tcp://HOST:PORT" or "rfc2217://HOST:PORT"
  std::string description;
  int line = 0;  // where the table starts in the file; 0 when given by --port
};

struct Service {
  std::string file;  // the configuration file as given; empty without one
  std::string listen = "127.0.0.1:8765";
  std::string key_file;
  std::string state_dir;  // empty: the default token folder's
  std::vector<std::string> allowed_origins;
  double queue_timeout = 30;  // seconds a request waits for its encoder
  std::vector<Encoder> encoders;
  int keep_days = 400;  // key-log rows older than this are removed
  bool has_pms = false;  // a [pms] table is there, for the PMS link to read
};

// A refusal: "bridge.toml:7: encoders.desk1.port: expected a text".
struct Refusal {
  std::string message;
};

// Reads and checks FILE. Relative paths in it (key_file, state_dir, a port's
// device path) are taken from the file's folder.
std::optional<Refusal> Load(const std::string& file, Service& service);

// The name an encoder gets when the service is started without a file.
inline constexpr const char* kDefaultEncoder = "default";

// Which device an encoder's port reaches, in one form for every way of
// naming it: a device path with its links followed (/dev/serial/by-id/...),
// a port number by the library's mapping, a URL as host:port. Empty when it
// reaches none (an unmapped number).
std::string DeviceOf(const std::string& port);

// Two encoders reaching one device, the encoders' names and ports unchecked
// beyond their form: the first such refusal, else nothing.
std::optional<Refusal> CheckEncoders(const Service& service);

// The checked configuration in words, one line each, as check-config prints it.
std::vector<std::string> Describe(const Service& service);

}  // namespace toblix::bridge::config
