/*
 * Grants turns by ticket: Enter joins the line and sleeps until its ticket is in front and nobody
 * is busy, and Leave frees the turn. One mutex guards all state, and changes wake every waiter to
 * test its own ticket.
 */
#include "encoder_queue.h"

#include <algorithm>

namespace toblix::bridge {

EncoderQueue::Admission EncoderQueue::Enter(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (stopping_) return Admission::kStopping;
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  const auto my_turn = [&] { return stopping_ || (!busy_ && waiting_.front() == ticket); };
  const bool turn = changed_.wait_for(lock, wait, my_turn);
  if (!turn || stopping_) {
    // Leaving the line lets the one behind move up.
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    changed_.notify_all();
    return stopping_ ? Admission::kStopping : Admission::kTimedOut;
  }
  waiting_.pop_front();
  busy_ = true;
  return Admission::kGranted;
}

void EncoderQueue::Leave() {
  const std::lock_guard lock(mutex_);
  busy_ = false;
  changed_.notify_all();
}

void EncoderQueue::Stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
  // The wait gives up the mutex, which Leave needs to clear busy_.
  changed_.wait(lock, [this] { return !busy_; });
}

std::size_t EncoderQueue::Waiting() {
  const std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace toblix::bridge
