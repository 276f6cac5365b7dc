#include "pms_config.h"

#include <fstream>
#include <sstream>

#include "pms_link.h"

namespace toblix::pms {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxConfigBytes = 1 << 20;

class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  [[nodiscard]] std::string At(const toml::node& node, const std::string& key, const std::string& why) const {
    return file_ + ":" + std::to_string(node.source().begin.line) + ": pms." + key + ": " + why;
  }
  std::optional<std::string> Text(const toml::node& node, const std::string& key, std::string& out) const {
    const auto* text = node.as_string();
    if (text == nullptr) return At(node, key, "expected a text in double quotes");
    out = text->get();
    return std::nullopt;
  }
  std::optional<std::string> Number(const toml::node& node, const std::string& key, std::int64_t min,
                                    std::int64_t max, std::int64_t& out) const {
    const auto* number = node.as_integer();
    if (number == nullptr || number->get() < min || number->get() > max) {
      return At(node, key,
                "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    out = number->get();
    return std::nullopt;
  }

 private:
  std::string file_;
};

std::optional<std::string> ReadRoomsFile(const fs::path& path, PmsSettings& settings) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return "cannot read " + path.string() + ": " + error.message();
  if (size > kMaxRoomsFileBytes)
    return path.string() + ": larger than " + std::to_string(kMaxRoomsFileBytes) + " bytes";
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto rooms = ParseRoomsFile(text.str());
  if (!rooms.error.empty()) return path.string() + ": " + rooms.error;
  settings.rooms = rooms.rooms;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadPmsTable(const toml::table& pms, const std::string& file,
                                        const fs::path& folder, PmsSettings& settings) {
  const Reader read(file);
  std::string address;
  for (const auto& [name, node] : pms) {
    const std::string key(name.str());
    std::int64_t number = 0;
    std::string text;
    std::optional<std::string> refused;
    if (key == "role") {
      refused = read.Text(node, key, text);
      if (!refused && text != "server" && text != "client")
        refused = read.At(node, key, "expected \"server\" or \"client\"");
      settings.role = text == "client" ? Role::kClient : Role::kServer;
    } else if (key == "address") {
      refused = read.Text(node, key, address);
      if (!refused && !SplitAddress(address, settings.host, settings.port)) {
        refused = read.At(node, key, "expected HOST:PORT such as 127.0.0.1:5010");
      }
    } else if (key == "allow") {
      const auto* list = node.as_array();
      if (list == nullptr) refused = read.At(node, key, "expected a list of addresses");
      settings.allow.clear();
      for (std::size_t i = 0; list != nullptr && i < list->size() && !refused; ++i) {
        refused = read.Text(*list->get(i), key, text);
        if (!refused) settings.allow.push_back(PlainAddress(text));
      }
    } else if (key == "encoders" || key == "key_options") {
      const auto* table = node.as_table();
      if (table == nullptr) {
        refused = read.At(node, key, "expected a table such as { \"1\" = \"desk1\" }");
      }
      for (auto it = table != nullptr ? table->begin() : toml::table::const_iterator{};
           table != nullptr && it != table->end() && !refused; ++it) {
        const std::string inner = key + "." + std::string(it->first.str());
        refused = read.Text(it->second, inner, text);
        if (refused) break;
        if (key == "encoders") {
          settings.encoders[std::string(it->first.str())] = text;
        } else if (it->first.str().size() != 1) {
          refused = read.At(it->second, inner, "a key option is one letter");
        } else if (const auto option = ParseKeyOption(text); !option) {
          refused = read.At(it->second, inner, option.error());
        } else {
          settings.key_options[it->first.str().front()] = *option;
        }
      }
    } else if (key == "rooms_file") {
      refused = read.Text(node, key, text);
      if (!refused) {
        if (auto failed = ReadRoomsFile(folder / text, settings)) refused = read.At(node, key, *failed);
      }
    } else if (key == "interface_type" || key == "version") {
      refused = read.Text(node, key, text);
      if (!refused && (text.empty() || text.size() > 16))
        refused = read.At(node, key, "expected 1 to 16 characters");
      (key == "version" ? settings.version : settings.interface_type) = text;
    } else if (key == "keep_alive_s") {
      refused = read.Number(node, key, 1, 3600, number);
      settings.keep_alive = std::chrono::seconds(number);
    } else if (key == "card_wait_s") {
      refused = read.Number(node, key, 1, 600, number);
      settings.card_wait = std::chrono::seconds(number);
    } else if (key == "first_card_number") {
      refused = read.Number(node, key, 0, 0xFFFFFFFFLL, number);
      settings.first_card_number = static_cast<std::uint32_t>(number);
    } else if (key == "log_records") {
      const auto* flag = node.as_boolean();
      if (flag == nullptr) refused = read.At(node, key, "expected true or false");
      settings.log_records = flag != nullptr && flag->get();
    } else if (key == "level") {
      refused = read.Number(node, key, 0, 13, number);
      if (!refused && !cli::ParseLevel(std::to_string(number)))
        refused = read.At(node, key, "expected 0, 1, 2, 3, 10, 11, 12 or 13");
      settings.level = static_cast<int>(number);
    } else if (key == "code16") {
      refused = read.Text(node, key, text);
      if (!refused && !cli::ParseHexText(text, 1, 4))
        refused = read.At(node, key, "expected 1 to 4 hexadecimal digits");
      settings.code16 = text;
    } else if (key == "checkout_time") {
      refused = read.Text(node, key, text);
      const auto time = cli::ParseTime(text);
      if (!refused && !time) refused = read.At(node, key, "expected HH:MM such as 12:00");
      if (time) settings.checkout_time = *time;
    } else {
      refused = read.At(node, key, "not a key of [pms]");
    }
    if (refused) return refused;
  }
  if (settings.encoders.empty()) {
    return file + ": pms.encoders: name at least one encoder, such as encoders = { \"1\" = \"desk1\" }";
  }
  return std::nullopt;
}

std::vector<std::string> DescribePms(const PmsSettings& settings) {
  std::vector<std::string> lines;
  const std::string address = settings.host + ":" + std::to_string(settings.port);
  if (settings.role == Role::kServer) {
    std::string allowed;
    for (const auto& peer : settings.allow) allowed += (allowed.empty() ? "" : ", ") + peer;
    lines.push_back("PMS link: listens on " + address + " for one PMS at a time, from " +
                    (allowed.empty() ? std::string("no address (every connection is refused)") : allowed));
  } else {
    lines.push_back("PMS link: connects to the PMS at " + address +
                    ", again after 1 to 30 s when the link drops");
  }
  for (const auto& [kc, encoder] : settings.encoders) {
    lines.push_back("PMS link: FIAS encoder " + kc + " is encoder " + encoder);
  }
  lines.push_back(
      "PMS link: " + std::to_string(settings.rooms.size()) +
      " rooms in the table, others by the rule (last two digits the room, the rest the floor, building 1)");
  for (const auto& [letter, option] : settings.key_options) {
    const std::string what =
        option.kind == KeyOption::Kind::kRoom ? "adds room " + cli::RoomName(option.room)
        : option.kind == KeyOption::Kind::kRange
            ? "adds rooms " + cli::RoomName(option.range.first) + ".." + cli::RoomName(option.range.second)
            : "sets level " + std::to_string(option.level);
    lines.push_back(std::string("PMS link: key option ") + letter + " " + what);
  }
  lines.push_back("PMS link: link alive every " + std::to_string(settings.keep_alive.count()) +
                  " s, dropped after " + std::to_string(3 * settings.keep_alive.count()) +
                  " s of silence; the next card waited for " + std::to_string(settings.card_wait.count()) +
                  " s; card numbers from " + std::to_string(settings.first_card_number));
  lines.push_back("PMS link: cards of level " + std::to_string(settings.level) + ", Code16 " +
                  settings.code16 + ", check-out at " +
                  cli::LibraryTime(settings.checkout_time).substr(0, 5) + " unless the request says");
  return lines;
}

std::optional<std::string> LoadPmsSettings(const std::string& file, PmsSettings& settings, bool* present) {
  *present = false;
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return file + ": " + error.message();
  if (size > kMaxConfigBytes) return file + ": larger than " + std::to_string(kMaxConfigBytes) + " bytes";
  toml::table root;
  try {
    root = toml::parse_file(file);
  } catch (const toml::parse_error& parse) {
    return file + ":" + std::to_string(parse.source().begin.line) + ": " + std::string(parse.description());
  }
  const auto* pms = root["pms"].as_table();
  if (pms == nullptr) return std::nullopt;
  *present = true;
  return ReadPmsTable(*pms, file, fs::absolute(file).parent_path(), settings);
}

}  // namespace toblix::pms
