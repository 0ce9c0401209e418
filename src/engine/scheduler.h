#pragma once
// The capture scheduler: waits for the tracker's next capture time and runs
// the capture tick for it. It keeps no timetable of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/engine.h"
#include "error/error.h"
#include "util/task_thread.h"

namespace velmora::engine::scheduler {

struct SchedulerOptions {
  std::chrono::milliseconds period{15'000};  // the longest single wait
  std::chrono::milliseconds pause{1'000};    // after a tick that left the schedule as it was
  // A repeated tick failure is logged at its level once per spell, then at DEBUG.
  std::chrono::milliseconds failure_log_spell{std::chrono::minutes(10)};
};

// Logs tick failures, keeping a failing tick from flooding the log.
class FailureLog {
 public:
  explicit FailureLog(std::chrono::milliseconds spell) : spell_(spell) {}
  void failed(error::ErrorCode code);
  void panicked();
  void succeeded() { last_.reset(); }

 private:
  // Whether the record goes out at its own level.
  bool loud(int kind);
  std::chrono::milliseconds spell_;
  std::optional<int> last_;  // the failure kind last logged loudly
  std::chrono::steady_clock::time_point last_at_;
};

// What one pass did.
struct Pass {
  bool ticked = false;
  bool paused = false;
};

// One pass of the loop: a due tick (with the pause when it left the schedule
// unchanged), or a wait for the next capture time or the wake notice.
Pass run_pass(core::Engine& engine, const SchedulerOptions& options, FailureLog& failures);

// How long to wait when nothing is due.
std::chrono::milliseconds wait_before(std::optional<std::int64_t> next, std::int64_t now,
                                      std::chrono::milliseconds period);

// The task body; returns when `stop` is set and the engine woken. A pass
// that throws is logged and followed by one period's wait.
void scheduler_loop(std::shared_ptr<core::Engine> engine, SchedulerOptions options = {},
                    std::shared_ptr<std::atomic<bool>> stop = nullptr);

// Starts the loop on its own thread; stopping the handle ends and joins it.
util::TaskThread spawn(std::shared_ptr<core::Engine> engine, SchedulerOptions options = {});

}  // namespace velmora::engine::scheduler
