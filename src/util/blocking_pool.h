#pragma once
// Threads for work that blocks (files, database, the OS). Threads are made on
// demand and retire after a quiet spell, so a long task never starves others.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "util/result.h"

namespace velmora::util {

// The task ended by an exception instead of a value.
struct JoinError {
  std::string message;
};

namespace detail {
template <class T>
struct TaskSlot {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::string failure;
};
}  // namespace detail

template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::TaskSlot<T>> slot) : slot_(std::move(slot)) {}

  // Waits for the task; its value, or the failure that escaped it.
  Result<T, JoinError> join() {
    std::unique_lock lock(slot_->mutex);
    slot_->cv.wait(lock, [this] { return slot_->done; });
    if (!slot_->value) return Err{JoinError{slot_->failure}};
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*slot_->value);
    }
  }

 private:
  std::shared_ptr<detail::TaskSlot<T>> slot_;
};

class BlockingPool {
 public:
  explicit BlockingPool(std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();  // waits for queued and running tasks
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  template <class F>
  auto spawn(F fn) -> JoinHandle<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto slot = std::make_shared<detail::TaskSlot<T>>();
    post([slot, fn = std::move(fn)]() mutable {
      std::string failure;
      try {
        if constexpr (std::is_void_v<T>) {
          fn();
          std::lock_guard lock(slot->mutex);
          slot->value = true;
        } else {
          auto v = fn();
          std::lock_guard lock(slot->mutex);
          slot->value.emplace(std::move(v));
        }
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown failure";
      }
      {
        std::lock_guard lock(slot->mutex);
        slot->failure = std::move(failure);
        slot->done = true;
      }
      slot->cv.notify_all();
    });
    return JoinHandle<T>(std::move(slot));
  }

  // Runs fn without waiting for it; an escaping exception is swallowed.
  void post(std::function<void()> fn);

 private:
  void worker();

  std::chrono::milliseconds keep_alive_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  int threads_ = 0;
  int idle_ = 0;
  bool closing_ = false;
};

// The process's pool; never destroyed, so tasks may outlive main's locals.
BlockingPool& blocking_pool();

}  // namespace velmora::util
