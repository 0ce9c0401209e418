#pragma once
// One stored permit: notify wakes one waiter, or lets the next wait return at once.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora::util {

class WakeNotice {
 public:
  void notify();
  // Waits until notified, closed or the time-out; true when a permit was taken.
  bool wait_for(std::chrono::milliseconds timeout);
  void wait();
  // Wakes every waiter for good: later waits return at once. A loop that
  // sleeps on its notice stops when it sees closed().
  void close();
  bool closed();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;
  bool closed_ = false;
};

}  // namespace velmora::util
