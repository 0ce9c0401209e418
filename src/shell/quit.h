#pragma once
// Quitting: every way out runs the quit task; only the first prepares, and
// every exit waits until that preparation has finished.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "util/blocking_pool.h"

namespace velmora::core {
class Core;
}

namespace velmora::shell {

// Set once and never cleared; holds back every exit until the one
// preparation has finished.
class Quitting {
 public:
  // Whether a quit has begun.
  bool load() const { return begun_.load(); }
  explicit operator bool() const { return load(); }
  // True for the first caller only, who must then call prepared().
  bool begin() { return !begun_.exchange(true); }
  void prepared();
  // Returns once the preparation has finished.
  void wait_prepared();
  // How many quits wait for the preparation now (tests).
  std::size_t waiting() const;

 private:
  std::atomic<bool> begun_{false};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool prepared_ = false;
  std::size_t waiting_ = 0;
};

// Process-wide; tests make their own.
inline Quitting QUITTING;

// What quitting needs of the desktop framework.
class QuitHost {
 public:
  virtual ~QuitHost() = default;
  // The Core to prepare: null while set-up has not made one.
  virtual std::shared_ptr<core::Core> core_to_prepare() = 0;
  // Asks the event loop to end with this code; false when it cannot be delivered.
  virtual bool request_exit(int code) = 0;
  // Cleans up and ends the process at once.
  virtual void exit_now(int code) = 0;
};

// Prepares the quit unless another quit already does, waits until that
// preparation has finished, then exits with code 0.
void quit(QuitHost& host, Quitting& quitting = QUITTING);

// Runs quit on the blocking pool; the caller does not wait.
void quit_task(util::BlockingPool& pool, std::shared_ptr<QuitHost> host);

}  // namespace velmora::shell
