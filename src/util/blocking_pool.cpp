/*
 * Runs posted tasks on detached threads that it starts on demand. The queue, thread count, idle
 * count and closing flag are all guarded by one mutex. post either wakes an idle worker or starts
 * a new one. Each worker drains the queue, then waits up to keep_alive for more work before
 * exiting and lowering the thread count. The destructor sets closing and waits until every worker
 * has exited.
 */
#include "util/blocking_pool.h"

#include <thread>

#include "util/thread_name.h"

namespace velmora::util {

BlockingPool::BlockingPool(std::chrono::milliseconds keep_alive) : keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  work_cv_.notify_all();
  // A worker leaves only when it finds the queue empty, so every queued task runs before this wait
  // ends.
  idle_cv_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  // Enough idle threads for every queued task: wake one; otherwise grow.
  if (static_cast<std::size_t>(idle_) >= queue_.size()) {
    work_cv_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker(); }).detach();
}

void BlockingPool::worker() {
  name_this_thread("velmora-pool");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (closing_) break;
      ++idle_;
      // A false result means the wait timed out with nothing queued and no close requested, so the
      // thread retires.
      bool got = work_cv_.wait_for(lock, keep_alive_, [this] { return !queue_.empty() || closing_; });
      --idle_;
      if (!got) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // Released while the task runs, so posts and other workers can proceed alongside it.
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A posted task has nobody to report to.
    }
    lock.lock();
  }
  --threads_;
  idle_cv_.notify_all();
}

BlockingPool& blocking_pool() {
  // Allocated and never deleted, so the destructor, which waits for every worker, never runs at
  // exit.
  static auto* pool = new BlockingPool();
  return *pool;
}

}  // namespace velmora::util
