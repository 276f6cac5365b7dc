// What a worker does for the service: one task, the CLI's command over the
// library's exports on the worker's own encoder, and what came back. Both
// travel over the worker's channel as JSON; the worker fills in its port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands.h"

namespace toblix::bridge::workers {

using Json = nlohmann::ordered_json;  // the reports, in their order
using Wire = nlohmann::json;          // the channel's messages

// Is an encoder there: the version request, and the causes when none answers.
struct CheckTask {};
struct IssueTask {
  cli::CardKind kind = cli::CardKind::kGuest;
  cli::IssueOptions options;
};
struct FormatTask {
  cli::FormatOptions options;
};
struct ReadTask {
  cli::ReadOptions options;
  bool events = false;  // the event records of a data-register card
};
struct BlockTask {
  cli::BlockOptions options;
  bool write = false;
};
// options.port empty: the encoder's own port, probed alone; else a scan from
// there (the service without a configuration file), after which the worker
// keeps the port it found.
struct LinkTask {
  cli::LinkOptions options;
};
using Task = std::variant<CheckTask, IssueTask, FormatTask, ReadTask, BlockTask, LinkTask>;

struct TaskResult {
  int status = 0;     // the command's: 0 success, 1 the library reported a failure
  Json report;        // the command's report in the one JSON shape
  std::string usage;  // a malformed option the command refused before any call
  int port = 0;       // the port the worker talks to (after a link: where it found the encoder)
  // A call that failed with 212, 223, 104 or 105: the version asked once more
  // right after, in the same turn, tells the encoder's failure from the card's.
  std::optional<std::int32_t> version_after_write;
  // CheckTask alone: what the check saw.
  bool answered = false;
  std::string version;
  std::string device;  // empty when the port maps to no device
};

Wire TaskWire(const Task& task);
std::optional<Task> TaskOf(const Wire& wire);
Wire ResultWire(const TaskResult& result);
std::optional<TaskResult> ResultOf(const Wire& wire);

// The worker's side: runs the task on port (an int the worker resolved).
TaskResult RunTask(Task task, int& port);

// The task's name in the key log and the operation's log lines: "guest", "format", "read", ...
std::string TaskName(const Task& task);

}  // namespace toblix::bridge::workers
