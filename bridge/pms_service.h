// The PMS link inside toblix-bridge: the [pms] table of a configuration file
// starts it, and its cards go down the same operation path as the HTTP
// routes' (the encoder's turn, its worker process, the key log).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.h"

namespace toblix::bridge {

class PmsService;
struct PmsServiceEnd {
  void operator()(PmsService* service) const;  // ends the link, as StopPms does
};
using PmsHandle = std::unique_ptr<PmsService, PmsServiceEnd>;

// Starts the link that FILE's [pms] table describes; nothing (and no error)
// when the file has no such table. The cards go down the bridge's operation
// path, each recorded in its key log. false with the cause when the
// table is refused or the link cannot start.
bool StartPms(const std::string& file, const std::vector<std::string>& encoders, Bridge& bridge,
              PmsHandle& service, std::string& error);
// check-config: FILE's [pms] table in words, or why it is refused.
std::optional<std::string> DescribePmsFile(const std::string& file, const std::vector<std::string>& encoders,
                                           std::vector<std::string>& lines);
// Ends the link (LE) and finishes the operation under way.
void StopPms(PmsHandle& service);

}  // namespace toblix::bridge
