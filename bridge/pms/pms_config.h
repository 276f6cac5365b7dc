// The [pms] table of the service's configuration file, read into the link's
// settings. Every key is checked: an unknown key, a wrong type or a value out
// of range is refused with the file, the line and the key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "pms_settings.h"

namespace toblix::pms {

// Reads the table; relative paths (rooms_file) are taken from folder. The
// refusal reads "bridge.toml:12: pms.keep_alive_s: expected 1 to 3600".
std::optional<std::string> ReadPmsTable(const toml::table& pms, const std::string& file,
                                        const std::filesystem::path& folder, PmsSettings& settings);

// The settings in words, one line each, as check-config prints them.
std::vector<std::string> DescribePms(const PmsSettings& settings);

// Reads FILE's [pms] table alone; false in *present when the file has none.
std::optional<std::string> LoadPmsSettings(const std::string& file, PmsSettings& settings, bool* present);

}  // namespace toblix::pms
