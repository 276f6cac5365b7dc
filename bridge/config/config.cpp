#include "config.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <toml++/toml.h>

#include "port_check.h"
#include "port_check_platform.h"

namespace toblix::bridge::config {
namespace {

namespace fs = std::filesystem;

// A configuration file is a page of text; anything far larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;
constexpr int kMaxEncoders = 64;

class Reader {
 public:
  Reader(std::string file, fs::path folder) : file_(std::move(file)), folder_(std::move(folder)) {}

  [[nodiscard]] Refusal At(int line, const std::string& key, const std::string& why) const {
    return {file_ + ":" + std::to_string(line) + ": " + key + ": " + why};
  }
  [[nodiscard]] static int LineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
  }

  // Each reader leaves the value untouched and gives the refusal on a wrong type.
  std::optional<Refusal> Text(const toml::node& node, const std::string& key, std::string& out) const {
    const auto* text = node.as_string();
    if (text == nullptr)
      return At(LineOf(node), key, "expected a text in double quotes, not " + TypeOf(node));
    out = text->get();
    if (out.find('\0') != std::string::npos) return At(LineOf(node), key, "a text without NUL characters");
    return std::nullopt;
  }
  std::optional<Refusal> Path(const toml::node& node, const std::string& key, std::string& out) const {
    if (auto refusal = Text(node, key, out)) return refusal;
    if (out.empty()) return At(LineOf(node), key, "expected a path, not an empty text");
    out = Resolved(out);
    return std::nullopt;
  }
  std::optional<Refusal> Integer(const toml::node& node, const std::string& key, std::int64_t min,
                                 std::int64_t max, std::int64_t& out) const {
    const auto* number = node.as_integer();
    if (number == nullptr) return At(LineOf(node), key, "expected a whole number, not " + TypeOf(node));
    if (number->get() < min || number->get() > max) {
      return At(LineOf(node), key, "expected " + std::to_string(min) + " to " + std::to_string(max));
    }
    out = number->get();
    return std::nullopt;
  }
  std::optional<Refusal> Seconds(const toml::node& node, const std::string& key, double& out) const {
    double value = 0;
    if (const auto* i = node.as_integer()) {
      value = static_cast<double>(i->get());
    } else if (const auto* f = node.as_floating_point()) {
      value = f->get();
    } else {
      return At(LineOf(node), key, "expected seconds as a number, not " + TypeOf(node));
    }
    if (!(value > 0 && value <= 3600))
      return At(LineOf(node), key, "expected seconds, more than 0 and at most 3600");
    out = value;
    return std::nullopt;
  }
  std::optional<Refusal> Texts(const toml::node& node, const std::string& key,
                               std::vector<std::string>& out) const {
    const auto* array = node.as_array();
    if (array == nullptr) return At(LineOf(node), key, "expected a list of texts, not " + TypeOf(node));
    out.clear();
    for (const auto& item : *array) {
      std::string text;
      if (auto refusal = Text(item, key, text)) return refusal;
      out.push_back(std::move(text));
    }
    return std::nullopt;
  }

  // A path as written, or taken from the file's folder when relative.
  [[nodiscard]] std::string Resolved(const std::string& path) const {
    const fs::path given(path);
    if (given.is_absolute() || folder_.empty()) return path;
    return (folder_ / given).lexically_normal().string();
  }

  static std::string TypeOf(const toml::node& node) {
    switch (node.type()) {
      case toml::node_type::table: return "a table";
      case toml::node_type::array: return "a list";
      case toml::node_type::string: return "a text";
      case toml::node_type::integer: return "a whole number";
      case toml::node_type::floating_point: return "a number with a fraction";
      case toml::node_type::boolean: return "true or false";
      default: return "a date or time";
    }
  }

 private:
  std::string file_;
  fs::path folder_;
};

// "COM3" and "com3" as the number 3's text; any other text as it is.
std::string_view NumberText(std::string_view port) {
  if (port.size() > 3 && std::toupper(static_cast<unsigned char>(port[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(port[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(port[2])) == 'M') {
    port.remove_prefix(3);
  }
  return port;
}

bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_';
  });
}

// A URL's host:port, lower case, once its scheme is known.
std::optional<std::string> UrlEndpoint(std::string_view port) {
  for (const std::string_view scheme : {"tcp://", "rfc2217://"}) {
    if (port.size() <= scheme.size()) continue;
    std::string lower(port.substr(0, scheme.size()));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower != scheme) continue;
    std::string endpoint(port.substr(scheme.size()));
    std::transform(endpoint.begin(), endpoint.end(), endpoint.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return endpoint;
  }
  return std::nullopt;
}

// Why a port as written names no encoder port; empty when it does.
std::string PortFormError(const std::string& port) {
  constexpr const char* kForms =
      "expected a port number 1 to 255, COM3, a device path such as /dev/serial/by-id/..., "
      "tcp://HOST:PORT or rfc2217://HOST:PORT";
  if (port.find("://") != std::string::npos) {
    const auto endpoint = UrlEndpoint(port);
    if (!endpoint) return kForms;
    const auto colon = endpoint->rfind(':');
    if (colon == std::string::npos || colon == 0 ||
        !cli::ParseNumber(endpoint->substr(colon + 1), 1, 65535)) {
      return "expected HOST:PORT after the scheme, such as tcp://10.0.4.20:4001";
    }
    return {};
  }
  if (port.find('/') != std::string::npos) return cli::platform::MappableText(port) ? "" : kForms;
  return cli::ParsePort(NumberText(port)) ? "" : kForms;
}

std::optional<Refusal> ReadEncoder(const Reader& r, const std::string& name, const toml::node& node,
                                   Service& service) {
  const std::string key = "encoders." + name;
  const auto* table = node.as_table();
  if (table == nullptr) return r.At(Reader::LineOf(node), key, "expected a table [" + key + "]");
  if (!ValidName(name)) {
    return r.At(Reader::LineOf(node), key, "an encoder's name is 1 to 32 letters, digits, - or _");
  }
  Encoder encoder{name, {}, {}, Reader::LineOf(node)};
  bool has_port = false;
  for (const auto& [field, value] : *table) {
    const std::string field_key = key + "." + std::string(field.str());
    if (field == "port") {
      if (auto refusal = r.Text(value, field_key, encoder.port)) return refusal;
      if (const std::string why = PortFormError(encoder.port); !why.empty()) {
        return r.At(Reader::LineOf(value), field_key, why);
      }
      // A relative device path, like every path of the file, from its folder.
      if (encoder.port.find('/') != std::string::npos && !UrlEndpoint(encoder.port)) {
        encoder.port = r.Resolved(encoder.port);
      }
      has_port = true;
    } else if (field == "description") {
      if (auto refusal = r.Text(value, field_key, encoder.description)) return refusal;
    } else {
      return r.At(static_cast<int>(field.source().begin.line), field_key,
                  "unknown key (an encoder has port and description)");
    }
  }
  if (!has_port) return r.At(encoder.line, key + ".port", "missing: every encoder names its port");
  service.encoders.push_back(std::move(encoder));
  return std::nullopt;
}

std::optional<Refusal> ReadLog(const Reader& r, const toml::node& node, Service& service) {
  const auto* table = node.as_table();
  if (table == nullptr) return r.At(Reader::LineOf(node), "log", "expected a table [log]");
  for (const auto& [field, value] : *table) {
    const std::string key = "log." + std::string(field.str());
    if (field == "keep_days") {
      std::int64_t days = 0;
      if (auto refusal = r.Integer(value, key, 1, 36500, days)) return refusal;
      service.keep_days = static_cast<int>(days);
    } else {
      return r.At(static_cast<int>(field.source().begin.line), key, "unknown key (the log has keep_days)");
    }
  }
  return std::nullopt;
}

std::optional<Refusal> ReadTable(const Reader& r, const toml::table& root, Service& service) {
  for (const auto& [field, value] : root) {
    const std::string key(field.str());
    const int line = static_cast<int>(field.source().begin.line);
    std::optional<Refusal> refusal;
    if (key == "listen") {
      refusal = r.Text(value, key, service.listen);
    } else if (key == "key_file") {
      refusal = r.Path(value, key, service.key_file);
    } else if (key == "state_dir") {
      refusal = r.Path(value, key, service.state_dir);
    } else if (key == "allow_origins") {
      refusal = r.Texts(value, key, service.allowed_origins);
    } else if (key == "queue_timeout") {
      refusal = r.Seconds(value, key, service.queue_timeout);
    } else if (key == "encoders") {
      const auto* encoders = value.as_table();
      if (encoders == nullptr) return r.At(line, key, "expected tables [encoders.NAME]");
      if (encoders->size() > static_cast<std::size_t>(kMaxEncoders)) {
        return r.At(line, key, "at most " + std::to_string(kMaxEncoders) + " encoders");
      }
      for (const auto& [name, encoder] : *encoders) {
        if ((refusal = ReadEncoder(r, std::string(name.str()), encoder, service))) break;
      }
    } else if (key == "log") {
      refusal = ReadLog(r, value, service);
    } else if (key == "pms") {
      // The PMS link's own table: its keys are checked by the link's reader
      // (pms/pms_config.h) on the same file.
      if (!value.is_table()) refusal = r.At(line, key, "expected a table [pms]");
      service.has_pms = value.is_table();
    } else {
      refusal = r.At(line, key,
                     "unknown key (known: listen, key_file, state_dir, allow_origins, queue_timeout, "
                     "[encoders.NAME], [log], [pms])");
    }
    if (refusal) return refusal;
  }
  // Tables keep their keys sorted; the encoders are listed as the file has them.
  std::stable_sort(service.encoders.begin(), service.encoders.end(),
                   [](const Encoder& a, const Encoder& b) { return a.line < b.line; });
  return std::nullopt;
}

std::optional<std::string> ReadWhole(const std::string& file, std::string& text) {
  std::error_code error;
  const auto status = fs::status(file, error);
  if (error || !fs::exists(status)) return file + ": no such file";
  if (!fs::is_regular_file(status)) return file + ": not a regular file";
  if (fs::file_size(file, error) > kMaxFileBytes || error)
    return file + ": larger than 1 MiB, not a configuration";
  std::ifstream in(file, std::ios::binary);
  if (!in) return file + ": cannot be read";
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> Load(const std::string& file, Service& service) {
  std::string text;
  if (auto why = ReadWhole(file, text)) return Refusal{*why};
  service.file = file;
  std::error_code error;
  const fs::path folder = fs::absolute(fs::path(file), error).parent_path();
  const Reader reader(file, folder);
  toml::table root;
  try {
    root = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    return Refusal{file + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description())};
  }
  if (auto refusal = ReadTable(reader, root, service)) return refusal;
  return std::nullopt;
}

std::string DeviceOf(const std::string& port) {
  if (auto endpoint = UrlEndpoint(port)) return *endpoint;
  std::string device = port;
  if (port.find('/') == std::string::npos) {
    const auto number = cli::ParsePort(NumberText(port));
    if (!number) return {};
    device = cli::MapPort(*number).device;
    if (auto endpoint = UrlEndpoint(device)) return *endpoint;
    if (device.empty()) return {};
  }
  std::error_code error;
  const fs::path canonical = fs::canonical(device, error);
  return error ? fs::path(device).lexically_normal().string() : canonical.string();
}

std::optional<Refusal> CheckEncoders(const Service& service) {
  std::map<std::string, const Encoder*> reached;
  for (const auto& encoder : service.encoders) {
    const std::string device = DeviceOf(encoder.port);
    if (device.empty()) continue;
    const auto [it, fresh] = reached.emplace(device, &encoder);
    if (fresh) continue;
    const std::string where =
        service.file.empty() ? "" : service.file + ":" + std::to_string(encoder.line) + ": ";
    return Refusal{where + "encoders." + encoder.name + ": reaches " + device + ", as encoders." +
                   it->second->name + " does; one device serves one encoder"};
  }
  return std::nullopt;
}

std::vector<std::string> Describe(const Service& service) {
  std::vector<std::string> lines;
  lines.push_back("configuration: " +
                  (service.file.empty() ? std::string("(none, options only)") : service.file));
  lines.push_back("listen: " + service.listen);
  lines.push_back("key file: " + (service.key_file.empty() ? std::string("(none)") : service.key_file));
  lines.push_back("state folder: " +
                  (service.state_dir.empty() ? std::string("(default)") : service.state_dir));
  for (const auto& origin : service.allowed_origins) lines.push_back("allowed origin: " + origin);
  std::ostringstream timeout;
  timeout << service.queue_timeout;
  lines.push_back("queue time-out: " + timeout.str() + " s");
  for (const auto& encoder : service.encoders) {
    const std::string device = DeviceOf(encoder.port);
    std::string line = "encoder " + encoder.name + ": port " + encoder.port;
    line += device.empty() ? " (maps to no device)" : " -> " + device;
    if (!encoder.description.empty()) line += " (" + encoder.description + ")";
    lines.push_back(line);
  }
  lines.push_back("key log: rows kept " + std::to_string(service.keep_days) + " days");
  return lines;
}

}  // namespace toblix::bridge::config
