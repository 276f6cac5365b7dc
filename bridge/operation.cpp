#include "operation.h"

#include <variant>

namespace toblix::bridge {
namespace {

using workers::Task;
using workers::TaskResult;

std::string DateTime(const std::string& date, const std::string& time) {
  if (date.empty()) return {};
  return time.empty() ? date : date + " " + time;
}

// What the log keeps of how the task ended: made or not, the code, the card's UID where it was read.
log::Completion CompletionOf(const Task& task, const TaskResult& result) {
  log::Completion completion;
  completion.made = result.status == 0;
  if (!completion.made && result.report.contains("result") && result.report["result"].is_number_integer()) {
    completion.code = result.report["result"].get<std::int32_t>();
  }
  for (const char* key : {"uid", "serial"}) {
    if (result.report.contains(key) && result.report[key].is_string()) {
      completion.uid = result.report[key].get<std::string>();
      break;
    }
  }
  // Block 0 read whole: its first four bytes are the card's UID.
  const auto* block = std::get_if<workers::BlockTask>(&task);
  if (completion.uid.empty() && completion.made && block != nullptr && !block->write &&
      cli::ParseBlock(block->options.block) && *cli::ParseBlock(block->options.block) == 0) {
    const auto blocks = result.report.value("blocks", workers::Json::array());
    const std::string data = blocks.empty() ? std::string() : blocks.front().value("data", std::string());
    if (data.size() >= 8) completion.uid = data.substr(0, 8);
  }
  return completion;
}

}  // namespace

bool Describe(const Task& task, log::Operation& d) {
  d.operation = workers::TaskName(task);
  return std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, workers::IssueTask>) {
          const cli::CardOptions* card = nullptr;
          switch (t.kind) {
            case cli::CardKind::kGuest:
              card = &t.options.guest;
              d.rooms = t.options.guest.rooms;
              d.rooms.insert(d.rooms.end(), t.options.guest.ranges.begin(), t.options.guest.ranges.end());
              break;
            case cli::CardKind::kDataRegister: card = &t.options.datareg; break;
            case cli::CardKind::kInstall: break;
            default:
              card = &t.options.service;
              if (!t.options.service.room.empty()) d.rooms.push_back(t.options.service.room);
              break;
          }
          if (card != nullptr) {
            d.valid_until = DateTime(card->date, card->time);
            if (const auto number = cli::ParseNumber(card->card_number, 0, 0xFFFFFFFFLL))
              d.card_number = *number;
          }
          return true;
        } else {
          return std::is_same_v<T, workers::FormatTask> || std::is_same_v<T, workers::ReadTask> ||
                 std::is_same_v<T, workers::BlockTask>;
        }
      },
      task);
}

OperationPath::OperationPath(const std::vector<config::Encoder>& encoders, log::KeyLog* key_log,
                             std::chrono::milliseconds queue_timeout, bool configured,
                             std::function<void(const std::string&)> log_line)
    : key_log_(key_log),
      queue_timeout_(queue_timeout),
      configured_(configured),
      log_line_(std::move(log_line)) {
  const std::string program = workers::SelfPath();
  for (const auto& encoder : encoders) {
    auto slot = std::make_unique<Slot>(encoder, program);
    slot->state.name = encoder.name;
    slot->state.description = encoder.description;
    slot->state.port = encoder.port;
    slots_.push_back(std::move(slot));
  }
}

OperationPath::Slot* OperationPath::Find(const std::string& name, std::string& why) {
  if (name.empty() && slots_.size() == 1) return slots_.front().get();
  for (auto& slot : slots_) {
    if (slot->config.name == name) return slot.get();
  }
  std::string choices;
  for (const auto& slot : slots_) choices += (choices.empty() ? "" : ", ") + slot->config.name;
  why = (name.empty() ? std::string("name the encoder") : "there is no encoder " + name) + ": one of " +
        choices;
  return nullptr;
}

void OperationPath::Note(Slot& slot, const OperationResult& result) {
  const std::lock_guard lock(slot.mutex);
  slot.state.restarts = slot.worker.restarts();
  if (result.kind == OperationResult::Kind::kWorkerDied) {
    slot.state.found.reset();
    slot.state.last_error = result.detail;
    return;
  }
  const TaskResult& task = result.task;
  if (!task.report.is_object()) return;  // refused before any call: nothing learnt of the encoder
  const std::string meaning = task.report.value("meaning", std::string());
  if (task.status == 0) {
    slot.state.found = true;
    if (!task.version.empty()) slot.state.version = task.version;
  } else if (task.status == 1) {
    slot.state.last_error = meaning;
    // A link or check that found nobody, or a card call that failed to reach it.
    const auto code = task.report.value("result", 0);
    if (code == -1 || code == 2 || code == 253 || code == 252) slot.state.found = false;
  }
}

OperationResult OperationPath::Run(const Operation& op, const RowDetails& details) {
  OperationResult result;
  std::string why;
  Slot* slot = Find(op.encoder, why);
  if (slot == nullptr) {
    result.kind = OperationResult::Kind::kNoEncoder;
    result.detail = why;
    return result;
  }
  result.encoder = slot->config.name;
  const EncoderTurn turn(slot->queue, queue_timeout_);
  if (turn.admission() != EncoderQueue::Admission::kGranted) {
    result.kind = turn.admission() == EncoderQueue::Admission::kStopping ? OperationResult::Kind::kStopping
                                                                         : OperationResult::Kind::kBusy;
    result.detail =
        turn.admission() == EncoderQueue::Admission::kStopping
            ? "the bridge is stopping"
            : "encoder " + slot->config.name + " is busy with earlier requests; try again shortly";
    return result;
  }
  {
    const std::lock_guard lock(slot->mutex);
    slot->state.busy = true;
  }
  // What holds the encoder, for whoever wonders why the others wait.
  if (log_line_)
    log_line_(op.route + ": on the encoder" + (slots_.size() > 1 ? " " + slot->config.name : ""));
  // The worker's answer or death clears busy on every way out.
  struct Idle {
    Slot& slot;
    ~Idle() {
      const std::lock_guard lock(slot.mutex);
      slot.state.busy = false;
    }
  } idle{*slot};
  // The row is committed before the encoder hears of the operation: no card the log cannot record.
  log::Operation described;
  described.route = op.route;
  described.caller = op.caller;
  described.encoder = slot->config.name;
  std::optional<std::int64_t> row;
  described.reference = details.reference;
  if (details.recorded && Describe(op.task, described) && key_log_ != nullptr) {
    if (!details.operation.empty()) described.operation = details.operation;
    log::Failure failure;
    row = key_log_->Start(described, failure);
    if (!row) {
      result.kind = OperationResult::Kind::kLogFailed;
      result.detail = failure.message + "; nothing was sent to the encoder";
      return result;
    }
  }
  if (!slot->worker.Run(op.task, result.task, why)) {
    result.kind = OperationResult::Kind::kWorkerDied;
    result.detail =
        why + (row ? "; the card may hold part of the operation, and the key log keeps it as started" : "");
  } else if (row) {
    log::Completion completion = CompletionOf(op.task, result.task);
    if (completion.uid.empty()) completion.uid = details.uid;
    if (auto failure = key_log_->Finish(*row, completion)) {
      result.log_note = failure->message + "; the key log keeps this operation as started";
    }
  }
  Note(*slot, result);
  return result;
}

std::vector<EncoderState> OperationPath::Encoders() const {
  std::vector<EncoderState> states;
  for (const auto& slot : slots_) {
    const std::lock_guard lock(slot->mutex);
    states.push_back(slot->state);
    states.back().restarts = slot->worker.restarts();
  }
  return states;
}

void OperationPath::Stop() {
  for (auto& slot : slots_) slot->queue.Stop();
}

}  // namespace toblix::bridge
