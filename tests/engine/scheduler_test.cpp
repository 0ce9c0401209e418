#include "engine/scheduler.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "engine/connectivity.h"
#include "engine/next_capture.h"
#include "engine/tick_fixture.h"
#include "harness/capture_log.h"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;
using core::TrackerStatus;
using scheduler::FailureLog;
using scheduler::SchedulerOptions;

SchedulerOptions fast() { return {20ms, 0ms, std::chrono::hours(1)}; }

TEST(SchedulerTest, WaitsAtMostAPeriodAndOtherwiseUntilTheCapture) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::optional<std::int64_t> next;
    std::int64_t now;
    std::chrono::milliseconds wait;
  };
  for (auto c : {Case{std::nullopt, 0, 15s}, Case{7 * 60'000, 0, 15s}, Case{4'000, 1'000, 3s},
                 Case{kMax, kMin, 15s}}) {
    EXPECT_EQ(scheduler::wait_before(c.next, c.now, 15s), c.wait) << c.now;
  }
}

TEST(SchedulerTest, RunsNoTickUntilTheCaptureIsDueThenOneAtExactlyTheTime) {
  TickFixture f;
  FailureLog failures(1h);
  EXPECT_FALSE(scheduler::run_pass(*f.engine, fast(), failures).ticked);  // no run
  f.start_run(7 * 60'000, 7);
  EXPECT_FALSE(scheduler::run_pass(*f.engine, fast(), failures).ticked);
  f.clock->advance(7 * 60'000 - 1);
  EXPECT_FALSE(scheduler::run_pass(*f.engine, fast(), failures).ticked);
  f.clock->advance(1);
  auto pass = scheduler::run_pass(*f.engine, fast(), failures);
  EXPECT_TRUE(pass.ticked);
  EXPECT_FALSE(pass.paused);  // the tick moved the schedule
  EXPECT_EQ(f.queue->enqueued.size(), 1u);
  EXPECT_EQ(f.screenshots->calls, 1);
}

TEST(SchedulerTest, OfflineRunsStillCapture) {
  TickFixture f;
  FailureLog failures(1h);
  f.start_run(0, 5, 0, TrackerStatus::Offline);
  EXPECT_TRUE(scheduler::run_pass(*f.engine, fast(), failures).ticked);
  EXPECT_EQ(f.queue->enqueued.size(), 1u);
}

TEST(SchedulerTest, APanickingTickIsLoggedPausesAndRunsAgain) {
  TickFixture f;
  fakes::CaptureLog log;
  FailureLog failures(1h);
  f.start_run();
  f.screenshots->throw_text = "boom";
  for (int i = 0; i < 3; ++i) {
    auto pass = scheduler::run_pass(*f.engine, fast(), failures);
    EXPECT_TRUE(pass.ticked);
    EXPECT_TRUE(pass.paused);  // nothing drawn, the capture stays overdue
  }
  EXPECT_EQ(f.screenshots->calls, 3);
  EXPECT_FALSE(f.state().capture_running);
  auto records = log.find("capture tick panicked");
  ASSERT_EQ(records.size(), 3u);
  // Once at its own level, then quietly while it keeps failing the same way.
  EXPECT_EQ(records[0].level, diag::Level::Error);
  EXPECT_EQ(records[0].target, "velmora_desktop_lib::engine::scheduler");
  EXPECT_TRUE(records[0].fields.empty());
  EXPECT_EQ(records[1].level, diag::Level::Debug);
  EXPECT_EQ(records[2].level, diag::Level::Debug);

  // Recovery resets the limiter: the next failure is loud again.
  f.screenshots->throw_text.reset();
  EXPECT_FALSE(scheduler::run_pass(*f.engine, fast(), failures).paused);
  f.clock->advance(60 * 60'000);
  f.screenshots->throw_text = "boom";
  scheduler::run_pass(*f.engine, fast(), failures);
  EXPECT_EQ(log.find("capture tick panicked").back().level, diag::Level::Error);
}

TEST(SchedulerTest, FailedTicksAreLoggedWithTheirCodeAndRateLimited) {
  TickFixture f;
  fakes::CaptureLog log;
  FailureLog failures(1h);
  f.screenshots->error = capture::ScreenshotError{capture::ScreenshotError::Kind::NoMonitors, ""};
  for (int i = 0; i < 2; ++i) {
    f.start_run();
    EXPECT_FALSE(scheduler::run_pass(*f.engine, fast(), failures).paused);
  }
  f.start_run();
  f.queue->enqueue_error = error::BridgeError::make(error::ErrorCode::NotFound, "gone");
  f.screenshots->error.reset();
  scheduler::run_pass(*f.engine, fast(), failures);

  auto records = log.find("capture tick failed");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, diag::Level::Warn);
  EXPECT_EQ(fakes::CaptureLog::field(records[0], "code"), "INTERNAL");
  EXPECT_EQ(records[1].level, diag::Level::Debug);
  EXPECT_EQ(records[2].level, diag::Level::Warn);  // another code is news
  EXPECT_EQ(fakes::CaptureLog::field(records[2], "code"), "NOT_FOUND");
}

TEST(SchedulerTest, WithoutASpellEveryFailureIsLoud) {
  TickFixture f;
  fakes::CaptureLog log;
  FailureLog failures(0ms);
  f.start_run();
  f.screenshots->throw_text = "boom";
  scheduler::run_pass(*f.engine, fast(), failures);
  scheduler::run_pass(*f.engine, fast(), failures);
  auto records = log.find("capture tick panicked");
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) EXPECT_EQ(r.level, diag::Level::Error);
}

TEST(SchedulerTest, TheWakeNoticeEndsALongWaitAtOnce) {
  TickFixture f;
  f.start_run(7 * 60'000, 7);
  // A period far beyond the test's patience: only the wake notice can end the wait.
  auto reads = f.clock->reads.value();
  auto loop = scheduler::spawn(f.engine, SchedulerOptions{1h, 0ms, 1h});
  // Once the loop has read the time, the capture is not due for it: from
  // then on it ticks only through the notice (or its stored permit).
  f.clock->reads.wait_for(reads + 1);
  f.clock->advance(7 * 60'000);
  f.engine->wake.notify();
  EXPECT_EQ(f.queue->enqueues.wait_for(1), 1u);
  loop.stop();
  EXPECT_FALSE(loop.running());
  EXPECT_EQ(f.queue->enqueued.size(), 1u);
}

TEST(NextCaptureTest, ClockSetBackRedrawsFromNowPastTheAllowanceOnly) {
  struct Case {
    std::int64_t ahead;
    bool redrawn;
  };
  for (auto c : {Case{5 * 60'000 + 60'000, false}, Case{5 * 60'000 + 60'001, true}, Case{2 * 3'600'000, true}}) {
    TickFixture f;
    fakes::CaptureLog log;
    f.start_run(c.ahead, 5);
    f.random->values = {8};
    auto next = next_capture_at(*f.engine);
    auto now = f.clock->now_ms();
    EXPECT_EQ(next, c.redrawn ? now + 8 * 60'000 : now + c.ahead) << c.ahead;
    EXPECT_EQ(f.state().next_capture_at, next);
    EXPECT_EQ(f.events->events().size(), c.redrawn ? 1u : 0u);
    EXPECT_EQ(log.find("the clock was set back: the next capture is re-drawn from now").size(),
              c.redrawn ? 1u : 0u);
    if (c.redrawn) {
      EXPECT_EQ(f.state().session->interval_minutes, 8u);
      EXPECT_EQ(std::get<core::TrackerSnapshot>(f.events->events()[0]).next_capture_at, next);
    }
  }
}

TEST(NextCaptureTest, NoneUnlessARunIsActive) {
  for (auto status : {TrackerStatus::Stopped, TrackerStatus::BlockedPermissions, TrackerStatus::UpdateRequired}) {
    TickFixture f;
    f.start_run(1000, 5, 0, status);  // a stale time stays unseen
    EXPECT_EQ(next_capture_at(*f.engine), std::nullopt);
  }
  TickFixture f;
  f.start_run(1000, 5, 0, TrackerStatus::Offline);
  EXPECT_EQ(next_capture_at(*f.engine), f.clock->now_ms() + 1000);
}

TEST(SetOnlineTest, MovesARunBetweenTrackingAndOfflineAndWakesTheUploaderOnReturn) {
  TickFixture f;
  f.start_run(60'000);
  ConnectivityListener listener(f.engine);

  listener(core::NetworkStatus{false, std::nullopt});
  EXPECT_EQ(f.state().status, TrackerStatus::Offline);
  EXPECT_EQ(f.events->events().size(), 1u);
  EXPECT_EQ(std::get<core::TrackerSnapshot>(f.events->events()[0]).status, TrackerStatus::Offline);
  EXPECT_EQ(f.uploads->wakes, 0);

  f.engine->set_online(false);  // unchanged: nothing at all
  EXPECT_EQ(f.events->events().size(), 1u);

  auto generation = f.state().generation;
  listener(core::NetworkStatus{true, 5});
  EXPECT_EQ(f.state().status, TrackerStatus::Tracking);
  EXPECT_EQ(f.state().generation, generation);
  EXPECT_EQ(f.events->events().size(), 2u);
  EXPECT_EQ(f.uploads->wakes, 1);
  EXPECT_EQ(f.input->stops, 0);
  EXPECT_FALSE(f.engine->wake.wait_for(0ms));
}

TEST(SetOnlineTest, WhileStoppedOnlyTheFlagChanges) {
  TickFixture f;
  f.engine->set_online(false);
  f.engine->set_online(true);
  EXPECT_EQ(f.state().status, TrackerStatus::Stopped);
  EXPECT_TRUE(f.state().online);
  EXPECT_TRUE(f.events->events().empty());
  EXPECT_EQ(f.uploads->wakes, 1);
}

}  // namespace
}  // namespace velmora::engine
