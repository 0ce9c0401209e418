#pragma once
// A count that a test can wait on: the hand-off between a test and the
// thread it watches, in place of a sleep.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velmora::fakes {

class Counter {
 public:
  // Notifies under the lock: a waiter may destroy the counter as soon as it wakes.
  void add(std::size_t n = 1) {
    std::lock_guard lock(mutex_);
    count_ += n;
    cv_.notify_all();
  }
  std::size_t value() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Waits until the count reaches n (or the generous time-out that keeps a
  // broken test from hanging CI); returns the count then.
  std::size_t wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::size_t count_ = 0;
};

}  // namespace velmora::fakes
