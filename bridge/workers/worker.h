// One encoder's worker process, seen from the service: started on first use
// (this program again, in its worker mode), one task at a time, started
// anew after it died. The library's link state is process-wide, so each
// encoder's calls run in a process of their own and a slow or dead encoder
// holds up no other.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "process.h"
#include "tasks.h"

namespace toblix::bridge::workers {

// A worker that died may have left a reply under way on its line; its
// successor's first exchange waits this long after the death, the longest
// the library waits for one reply byte, so the line is quiet, and the port's
// open discards what came.
inline constexpr std::chrono::milliseconds kQuietLine{4000};

class Worker {
 public:
  // program: this program's file (SelfPath()); port: the encoder's port as configured.
  Worker(std::string program, std::string encoder, std::string port);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs one task. false, with why, when the worker could not be started or
  // died before it answered: whether the task reached the encoder is unknown.
  bool Run(const Task& task, TaskResult& result, std::string& why);
  // How many times a worker had to be started again after it died.
  [[nodiscard]] int restarts() const;

 private:
  bool Started(std::string& why);

  mutable std::mutex mutex_;
  std::string program_, encoder_, port_;
  Child child_;
  bool running_ = false;
  bool died_ = false;
  std::chrono::steady_clock::time_point death_{};
  std::atomic<int> restarts_{0};
};

// The worker mode's main: serves the service over the channel named by
// channel_text, on the encoder reached by port_text, until the channel ends.
int RunWorker(const std::string& channel_text, const std::string& port_text);

}  // namespace toblix::bridge::workers
