#include "engine/scheduler.h"

#include <thread>

#include "diag/guard.h"
#include "diag/log.h"
#include "engine/next_capture.h"
#include "engine/tick.h"
#include "util/blocking_pool.h"
#include "util/saturating.h"
#include "util/thread_name.h"

namespace velmora::engine::scheduler {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::engine::scheduler";
constexpr int kPanicKind = -1;

}  // namespace

bool FailureLog::loud(int kind) {
  auto now = std::chrono::steady_clock::now();
  if (last_ == kind && now - last_at_ < spell_) return false;
  last_ = kind;
  last_at_ = now;
  return true;
}

void FailureLog::failed(error::ErrorCode code) {
  auto level = loud(static_cast<int>(code)) ? diag::Level::Warn : diag::Level::Debug;
  diag::log(level, kTarget, "capture tick failed", {{"code", code}});
}

void FailureLog::panicked() {
  auto level = loud(kPanicKind) ? diag::Level::Error : diag::Level::Debug;
  diag::log(level, kTarget, "capture tick panicked");
}

std::chrono::milliseconds wait_before(std::optional<std::int64_t> next, std::int64_t now,
                                      std::chrono::milliseconds period) {
  if (!next) return period;
  std::int64_t left = util::saturating_sub(*next, now);
  return left < period.count() ? std::chrono::milliseconds(left) : period;
}

Pass run_pass(core::Engine& engine, const SchedulerOptions& options, FailureLog& failures) {
  auto observed = next_capture_at(engine);
  std::int64_t now = engine.clock->now_ms();
  if (!observed || *observed > now) {
    engine.wake.wait_for(wait_before(observed, now, options.period));
    return {};
  }

  auto joined = util::blocking_pool().spawn([&engine] { return capture_tick(engine); }).join();
  if (!joined) {
    failures.panicked();
  } else if (!joined.value()) {
    failures.failed(joined.value().error().code());
  } else {
    failures.succeeded();
  }

  // A tick that left the schedule where it was would otherwise be re-run at once.
  if (next_capture_at(engine) == observed) {
    std::this_thread::sleep_for(std::min(options.period, options.pause));
    return {true, true};
  }
  return {true, false};
}

void scheduler_loop(std::shared_ptr<core::Engine> engine, SchedulerOptions options,
                    std::shared_ptr<std::atomic<bool>> stop) {
  util::name_this_thread("velmora-sched");
  FailureLog failures(options.failure_log_spell);
  while (!stop || !stop->load()) {
    if (!diag::guarded(kTarget, "capture scheduler", [&] { run_pass(*engine, options, failures); })) {
      engine->wake.wait_for(options.period);
    }
  }
}

util::TaskThread spawn(std::shared_ptr<core::Engine> engine, SchedulerOptions options) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  return util::TaskThread([engine, options, stop] { scheduler_loop(engine, options, stop); },
                          [engine, stop] {
                            *stop = true;
                            engine->wake.notify();
                          });
}

}  // namespace velmora::engine::scheduler
