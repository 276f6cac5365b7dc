// One encoder operation at a time, in the order the requests arrived. The
// library keeps one link state and opens the port for every exchange, so two
// operations that overlapped would mix their frames on the wire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace toblix::bridge {

class EncoderQueue {
 public:
  enum class Admission { kGranted, kTimedOut, kStopping };

  // Waits until every earlier request has had its turn, at most wait.
  Admission Enter(std::chrono::milliseconds wait);
  // Ends the turn Enter granted.
  void Leave();
  // From now on Enter refuses; returns once the operation under way has ended.
  void Stop();
  // How many requests wait for their turn now.
  [[nodiscard]] std::size_t Waiting();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> waiting_;
  std::uint64_t next_ticket_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
};

// Holds a turn for one scope.
class EncoderTurn {
 public:
  EncoderTurn(EncoderQueue& queue, std::chrono::milliseconds wait)
      : queue_(queue), admission_(queue.Enter(wait)) {}
  ~EncoderTurn() {
    if (admission_ == EncoderQueue::Admission::kGranted) queue_.Leave();
  }
  EncoderTurn(const EncoderTurn&) = delete;
  EncoderTurn& operator=(const EncoderTurn&) = delete;
  [[nodiscard]] EncoderQueue::Admission admission() const { return admission_; }

 private:
  EncoderQueue& queue_;
  EncoderQueue::Admission admission_;
};

}  // namespace toblix::bridge
