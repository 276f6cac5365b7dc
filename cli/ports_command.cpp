// toblix ports: where each port number leads, and what this user can do
// with the device there. Nothing is written to a port unless --probe asks
// each for its version.
#include <toblix.h>

#include "commands.h"
#include "forms.h"
#include "port_check.h"

namespace toblix::cli {

Outcome RunPorts(const PortsOptions& options) {
  const int bound = static_cast<int>(Require("--bound", options.bound, ParseNumber(options.bound, 1, 255)));
  Report report("ports");
  report.Heading(std::string("Ports 1 to ") + std::to_string(bound) +
                 (options.probe ? ", each asked for the encoder's version"
                                : " (none written to; --probe asks each for the encoder's version)"));
  std::vector<std::string> keys{"port", "device", "mapped_by", "exists", "busy", "readable"};
  std::vector<std::string> labels{"port", "device", "mapped by", "exists", "busy", "readable"};
  if (options.probe) {
    keys.insert(keys.end(), {"encoder", "encoder_version"});
    labels.insert(labels.end(), {"encoder", "version"});
  }
  std::vector<std::vector<Scalar>> rows;
  int mapped = 0, answered = 0, network = 0;
  for (int port = 1; port <= bound; ++port) {
    const PortMapping mapping = MapPort(port);
    const DeviceState device = mapping.Mapped() ? InspectDevice(mapping.device) : DeviceState{};
    std::vector<Scalar> row{static_cast<std::int64_t>(port),
                            mapping.Mapped() ? Scalar(mapping.device) : Scalar(std::monostate{}),
                            mapping.Why(),
                            device.exists,
                            device.busy,
                            device.readable};
    if (mapping.Mapped()) ++mapped;
    if (device.network) ++network;
    if (options.probe) {
      std::string state = "-", version;
      if (mapping.Mapped() && device.exists) {
        const EncoderCheck check = CheckEncoder(port);
        state = check.Answered() ? "answers" : "no answer";
        version = check.version;
        if (check.Answered()) ++answered;
      }
      row.insert(row.end(), {state, version});
    }
    rows.push_back(std::move(row));
  }
  report.Table("ports", "Port numbers and their devices", keys, labels, std::move(rows));
  report.Note(std::to_string(mapped) + " of " + std::to_string(bound) +
              " port numbers map to a device; TOBLIX_COM<n>=PATH maps number n");
  if (network > 0) {
    report.Note(
        "a network port (tcp://, rfc2217://) is not connected to without --probe: its \"exists\" says only "
        "that the URL is well formed, not that a server answers there");
  }
  if (options.probe) report.Note(std::to_string(answered) + " answered as an encoder");
  report.Result(TOBLIX_OK);
  return {std::move(report), 0};
}

}  // namespace toblix::cli
