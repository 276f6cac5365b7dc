// The bridge's encoder queue: one turn at a time, in the order of arrival, a
// bounded wait, and a stop that waits for the turn under way.
#include "encoder_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace toblix::bridge {
namespace {

using namespace std::chrono_literals;
using Admission = EncoderQueue::Admission;

// Waits (boundedly) until n requests wait in the queue.
void UntilWaiting(EncoderQueue& queue, std::size_t n) {
  for (int i = 0; i < 5000 && queue.Waiting() != n; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(queue.Waiting(), n);
}

TEST(EncoderQueue, TurnsComeInTheOrderOfArrival) {
  EncoderQueue queue;
  ASSERT_EQ(queue.Enter(1s), Admission::kGranted);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.emplace_back([&, i] {
      ASSERT_EQ(queue.Enter(30s), Admission::kGranted);
      {
        const std::lock_guard lock(mutex);
        order.push_back(i);
      }
      queue.Leave();
    });
    UntilWaiting(queue, static_cast<std::size_t>(i + 1));
  }
  queue.Leave();
  for (auto& t : waiting) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(EncoderQueue, AWaitPastItsBoundIsRefusedAndLeavesTheLine) {
  EncoderQueue queue;
  ASSERT_EQ(queue.Enter(1s), Admission::kGranted);
  EXPECT_EQ(queue.Enter(20ms), Admission::kTimedOut);
  EXPECT_EQ(queue.Waiting(), 0U);
  queue.Leave();
  // The one that gave up does not hold back the next.
  EXPECT_EQ(queue.Enter(1s), Admission::kGranted);
  queue.Leave();
}

TEST(EncoderQueue, StopWaitsForTheTurnUnderWayAndRefusesTheRest) {
  EncoderQueue queue;
  ASSERT_EQ(queue.Enter(1s), Admission::kGranted);
  std::atomic<Admission> queued{Admission::kGranted};
  std::thread waiter([&] { queued = queue.Enter(30s); });
  UntilWaiting(queue, 1);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    queue.Stop();
    stopped = true;
  });
  waiter.join();
  EXPECT_EQ(queued, Admission::kStopping);
  EXPECT_FALSE(stopped);  // the turn under way has not ended
  queue.Leave();
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(queue.Enter(1s), Admission::kStopping);
}

}  // namespace
}  // namespace toblix::bridge
