// The one path every card operation takes, whichever route asked for it
// (an HTTP route, the PMS link): the encoder it names, that encoder's turn,
// the key log's "started" row committed, the encoder's worker process, the
// row completed; then the route answers in its own form.
//
//   OperationPath path(encoders, key_log, queue_timeout, log_line);
//   OperationResult r = path.Run({IssueTask{kGuest, options}, "desk1", "desk-left", "POST /v1/cards/guest"});
//
// The card options leave the system key to the caller and the port to the
// worker: the worker talks to its own encoder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "encoder_queue.h"
#include "log/key_log.h"
#include "workers/tasks.h"
#include "workers/worker.h"

namespace toblix::bridge {

struct Operation {
  workers::Task task;
  std::string encoder;  // the configured name; empty: the only encoder there is
  std::string caller;   // who asks: the token's name, the PMS workstation
  std::string route;    // "POST /v1/cards/guest", "FIAS KR"
};

// What a route knows of its operation beyond the task, for the key log's row.
struct RowDetails {
  std::string operation;  // in place of the task's name ("guest new key")
  std::string reference;  // the PMS's reservation the card is for
  std::string uid;        // the card's serial, where the route read it before the task
  // false: a probe that reads no card's content and makes none (the PMS link's
  // look at block 0 while it waits for the next card of a request) and has no row.
  bool recorded = true;
};

struct OperationResult {
  enum class Kind {
    kRan,         // the worker ran the task: task says what came back
    kNoEncoder,   // no such encoder, or none named where several are: detail names the choices
    kBusy,        // the encoder's turn did not come within the queue time-out
    kStopping,    // the service is stopping
    kLogFailed,   // the key log cannot record it: nothing was sent to the encoder
    kWorkerDied,  // the worker died or could not start: the card may hold part of the operation
  };
  Kind kind = Kind::kRan;
  workers::TaskResult task;
  std::string detail;    // the cause, for every kind but kRan
  std::string log_note;  // kRan: the key log could not record the outcome (the row stays "started")
  std::string encoder;   // the encoder's name
};

// What GET /v1/encoders and /v1/health tell of one encoder.
struct EncoderState {
  std::string name, description, port;
  std::optional<bool> found;  // unknown until an operation or a check has talked to it
  std::string version;
  bool busy = false;
  std::string last_error;
  int restarts = 0;  // how often its worker had to be started again
};

class OperationPath {
 public:
  // configured: the encoders come from a configuration file (a link probes
  // each one's own port only); else the one encoder of --port.
  OperationPath(const std::vector<config::Encoder>& encoders, log::KeyLog* key_log,
                std::chrono::milliseconds queue_timeout, bool configured,
                std::function<void(const std::string&)> log_line = {});
  OperationPath(const OperationPath&) = delete;
  OperationPath& operator=(const OperationPath&) = delete;

  OperationResult Run(const Operation& op, const RowDetails& details = {});

  [[nodiscard]] std::vector<EncoderState> Encoders() const;
  [[nodiscard]] bool configured() const { return configured_; }
  [[nodiscard]] log::KeyLog* key_log() const { return key_log_; }

  // Lets the operations under way finish; later ones get kStopping.
  void Stop();

 private:
  struct Slot {
    Slot(const config::Encoder& encoder, const std::string& program)
        : config(encoder), worker(program, encoder.name, encoder.port) {}
    config::Encoder config;
    EncoderQueue queue;
    workers::Worker worker;
    mutable std::mutex mutex;  // the state below
    EncoderState state;
  };
  Slot* Find(const std::string& name, std::string& why);
  void Note(Slot& slot, const OperationResult& result);

  std::vector<std::unique_ptr<Slot>> slots_;
  log::KeyLog* key_log_;
  std::chrono::milliseconds queue_timeout_;
  bool configured_;
  std::function<void(const std::string&)> log_line_;
};

// What the key log records of a task before it runs: its rooms, card
// number, validity; false for tasks that touch no card (a check, a link).
bool Describe(const workers::Task& task, log::Operation& described);

}  // namespace toblix::bridge
