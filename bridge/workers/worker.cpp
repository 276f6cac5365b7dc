#include "worker.h"

#include <iostream>
#include <thread>

#include "port_check.h"

namespace toblix::bridge::workers {

Worker::Worker(std::string program, std::string encoder, std::string port)
    : program_(std::move(program)), encoder_(std::move(encoder)), port_(std::move(port)) {}

Worker::~Worker() {
  child_.Stop();
}

int Worker::restarts() const {
  return restarts_.load();
}

bool Worker::Started(std::string& why) {
  if (running_) return true;
  if (!child_.Start(program_, {"worker", "--encoder", encoder_, "--port", port_}, why)) return false;
  // The first message says how long the line must stay quiet before the first exchange.
  long long quiet = 0;
  if (died_) {
    const auto since = std::chrono::steady_clock::now() - death_;
    quiet = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(kQuietLine - since).count());
    ++restarts_;
  }
  if (!child_.Send(Wire{{"quiet_ms", quiet}}.dump())) {
    child_.Stop();
    why = "the worker of encoder " + encoder_ + " ended at its start";
    return false;
  }
  running_ = true;
  return true;
}

bool Worker::Run(const Task& task, TaskResult& result, std::string& why) {
  const std::lock_guard lock(mutex_);
  // mid_exchange: the encoder may still send a reply to what it was asked.
  const auto ended = [&](const char* how, bool mid_exchange) {
    child_.Stop();
    running_ = false;
    if (mid_exchange) {
      died_ = true;
      death_ = std::chrono::steady_clock::now();
    } else if (!died_) {
      ++restarts_;  // counted here: Started counts only the restarts after a death mid-exchange
    }
    why = "the worker of encoder " + encoder_ + " " + how;
  };
  const std::string message = TaskWire(task).dump();
  if (!Started(why)) return false;
  // A worker that died between operations took none with it: its successor gets this one.
  if (!child_.Send(message)) {
    ended("had ended", false);
    if (!Started(why)) return false;
    if (!child_.Send(message)) {
      ended("ended at its start", false);
      return false;
    }
  }
  std::string reply;
  if (child_.Receive(reply)) {
    const Wire wire = Wire::parse(reply, nullptr, false);
    if (auto parsed = wire.is_discarded() ? std::nullopt : ResultOf(wire)) {
      result = std::move(*parsed);
      return true;
    }
  }
  // Dead, or talking nonsense, with the task under way: ended either way, and started anew next time.
  ended("died during the operation", true);
  return false;
}

int RunWorker(const std::string& channel_text, const std::string& port_text) {
  Channel channel;
  if (!channel.Open(channel_text)) {
    std::cerr << "toblix-bridge worker: started by hand? the service starts its workers itself\n";
    return 2;
  }
  const auto resolved = cli::ResolvePort(port_text);
  if (!resolved) {
    std::cerr << "toblix-bridge worker: port '" << port_text << "': " << resolved.error() << "\n";
    return 2;
  }
  int port = *resolved;
  std::string message;
  if (!channel.Receive(message)) return 0;
  const Wire hello = Wire::parse(message, nullptr, false);
  const long long quiet = hello.is_object() ? hello.value("quiet_ms", 0LL) : 0;
  if (quiet > 0) std::this_thread::sleep_for(std::chrono::milliseconds(quiet));
  while (channel.Receive(message)) {
    const Wire wire = Wire::parse(message, nullptr, false);
    const auto task = wire.is_discarded() ? std::nullopt : TaskOf(wire);
    TaskResult result;
    if (task) {
      result = RunTask(*task, port);
    } else {
      result.status = 2;
      result.usage = "the worker got a task it does not know";
      result.port = port;
    }
    if (!channel.Send(ResultWire(result).dump())) break;
  }
  return 0;
}

}  // namespace toblix::bridge::workers
