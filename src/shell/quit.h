#pragma once
// Quitting: every way out runs the quit task; only the first prepares.
#include <atomic>
#include <memory>

#include "util/blocking_pool.h"

namespace velmora::core {
class Core;
}

namespace velmora::shell {

// Process-wide, set once by atomic exchange and never cleared.
inline std::atomic<bool> QUITTING{false};

// What quitting needs of the desktop framework.
class QuitHost {
 public:
  virtual ~QuitHost() = default;
  // Core once set-up has put it into the managed state; null before.
  virtual std::shared_ptr<core::Core> managed_core() = 0;
  // Asks the event loop to end with this code; false when it cannot be delivered.
  virtual bool request_exit(int code) = 0;
  // Cleans up and ends the process at once.
  virtual void exit_now(int code) = 0;
};

// Prepares the quit unless another quit already did, then exits with code 0.
void quit(QuitHost& host, std::atomic<bool>& quitting = QUITTING);

// Runs quit on the blocking pool; the caller does not wait.
void quit_task(util::BlockingPool& pool, std::shared_ptr<QuitHost> host);

}  // namespace velmora::shell
