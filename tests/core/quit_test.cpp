/*
 * Tests drive the quit path. Core::prepare_quit stops the tracker, waits a bounded time for a
 * running capture and then checkpoints the queue. sync_at_launch brings the OS start-on-login
 * state in line with the preference. shell::quit coordinates quits from several threads through a
 * shared Quitting value and a QuitHost. QuitFixture provides the core together with a fake engine,
 * event sink, checkpoint queue and autostart. CaptureLog records log lines while it is alive, so
 * each test can count warnings and read their fields.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/core.h"
#include "harness/capture_log.h"
#include "harness/engine_fixture.h"
#include "fakes/fake_autostart.h"
#include "harness/quit_fixture.h"
#include "shell/quit.h"
#include "state/preferences.h"
#include "util/fs.h"

namespace velmora::core {
namespace {

using namespace std::chrono_literals;
using fakes::CaptureLog;

using fakes::CheckpointQueue;
using fakes::QuitFixture;

// With no capture running, the quit emits exactly one tracker-state event, leaves the status
// Stopped, takes one checkpoint and logs no leftover-capture warning.
TEST(PrepareQuit, WithoutACaptureStopsAndCheckpointsAtOnce) {
  QuitFixture q;
  CaptureLog log;
  ASSERT_TRUE(q.core->prepare_quit(10s).ok());
  EXPECT_EQ(q.f.events->names(), std::vector<std::string>{"velmora://tracker-state"});
  EXPECT_EQ(q.f.engine->snapshot().status, TrackerStatus::Stopped);
  EXPECT_EQ(q.queue->checkpoints, 1);
  EXPECT_TRUE(log.find("a capture was still running at quit").empty());
}

// Ending the capture wakes the wait long before the 10 s bound, so no warning is logged and the
// checkpoint still follows.
TEST(PrepareQuit, WaitsForACaptureThatEnds) {
  QuitFixture q;
  q.capture_running(true);
  std::thread tick([&] {
    q.f.events->wait_past(0);  // the quit has stopped the run and goes on to wait
    q.end_capture();
  });
  CaptureLog log;
  ASSERT_TRUE(q.core->prepare_quit(10s).ok());
  tick.join();
  EXPECT_TRUE(log.find("a capture was still running at quit").empty());
  EXPECT_EQ(q.queue->checkpoints, 1);
}

// The nudger notifies capture_done every millisecond but never ends the capture. The wait must
// re-check its condition after each wake-up, give up at 30 ms, log exactly one warning and still
// checkpoint.
TEST(PrepareQuit, StopsWaitingAtTheBoundDespiteSpuriousWakeUps) {
  QuitFixture q;
  q.capture_running(true);
  std::atomic<bool> done{false};
  std::thread nudger([&] {
    while (!done) {
      q.f.engine->capture_done.notify_all();
      std::this_thread::sleep_for(1ms);
    }
  });
  CaptureLog log;
  auto result = q.core->prepare_quit(30ms);
  done = true;
  nudger.join();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(log.find("a capture was still running at quit").size(), 1u);
  EXPECT_EQ(q.queue->checkpoints, 1);
}

// A refused checkpoint becomes the error that prepare_quit returns, even when there is no capture
// to wait for.
TEST(PrepareQuit, ReturnsTheCheckpointFailure) {
  QuitFixture q;
  q.queue->refuse = true;
  auto result = q.core->prepare_quit(10ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "checkpoint failed");
}

// Cases trace the rule. An OS state of off gives one set(true) call, because the preference
// defaults to on. Already on gives no call, and an unknown OS state (nullopt) also gives none. A
// refused set still makes the call and logs one warning with code INTERNAL. No case emits an
// event.
TEST(SyncAtLaunch, MakesStartOnLoginFollowThePreference) {
  struct Case {
    std::optional<bool> os_state;
    bool refuse;
    std::vector<bool> expected_calls;
    bool warning;
  };
  const Case cases[] = {
      {false, false, {true}, false},  // first start: the default turns it on
      {true, false, {}, false},
      {std::nullopt, false, {}, false},
      {false, true, {true}, true},
  };
  for (const auto& c : cases) {
    QuitFixture q;
    q.autostart->enabled = c.os_state;
    q.autostart->refuse_set = c.refuse;
    CaptureLog log;
    q.core->sync_at_launch();
    EXPECT_EQ(q.autostart->set_calls, c.expected_calls);
    auto found = log.find("start on login not synced at launch");
    EXPECT_EQ(found.size(), c.warning ? 1u : 0u);
    if (c.warning) {
      EXPECT_EQ(CaptureLog::field(found[0], "code"), "INTERNAL");
    }
    EXPECT_TRUE(q.f.events->events().empty());
  }
}

// Several quit threads call this host, so every record is kept under the mutex.
// checkpoints_at_exit stores the checkpoint count at the moment each exit is requested. Setting
// deliverable to false makes request_exit report failure, which pushes quit onto exit_now.
struct FakeQuitHost : shell::QuitHost {
  std::shared_ptr<Core> core_to_prepare() override { return core; }
  bool request_exit(int code) override {
    std::lock_guard lock(mutex);
    exits.push_back(code);
    if (queue) checkpoints_at_exit.push_back(queue->checkpoints);
    return deliverable;
  }
  std::size_t exit_count() {
    std::lock_guard lock(mutex);
    return exits.size();
  }
  void exit_now(int code) override {
    std::lock_guard lock(mutex);
    forced.push_back(code);
  }
  std::shared_ptr<Core> core;
  bool deliverable = true;
  std::mutex mutex;
  std::vector<int> exits, forced;
  const CheckpointQueue* queue = nullptr;
  std::vector<int> checkpoints_at_exit;
};

// Four threads quit at once. The single checkpoint shows only one of them prepared, yet every
// thread requests exit with code 0 and the Quitting value ends set.
TEST(Quit, ConcurrentQuitsPrepareOnceAndAllExitWithZero) {
  QuitFixture q;
  FakeQuitHost host;
  host.core = q.core;
  shell::Quitting quitting;
  std::vector<std::thread> quits;
  for (int i = 0; i < 4; ++i) quits.emplace_back([&] { shell::quit(host, quitting); });
  for (auto& t : quits) t.join();
  EXPECT_EQ(q.queue->checkpoints, 1);
  EXPECT_EQ(host.exits, std::vector<int>(4, 0));
  EXPECT_TRUE(quitting);
}

// The running capture holds the first quit inside prepare_quit, so the second quit arrives during
// preparation and must not exit before it finishes.
TEST(Quit, ASecondQuitExitsOnlyAfterTheFirstHasPrepared) {
  QuitFixture q;
  q.capture_running(true);  // the first quit's preparation waits for it
  FakeQuitHost host;
  host.core = q.core;
  host.queue = q.queue.get();
  shell::Quitting quitting;
  std::thread first([&] { shell::quit(host, quitting); });
  q.f.events->wait_past(0);  // the first quit is preparing
  std::thread second([&] { shell::quit(host, quitting); });
  while (quitting.waiting() == 0 && host.exit_count() == 0) std::this_thread::yield();
  // The loop above spins until the second quit is parked inside Quitting or has already exited; at
  // that point no exit may have been requested.
  EXPECT_EQ(host.exit_count(), 0u);  // nothing may end the process mid-preparation
  q.end_capture();
  first.join();
  second.join();
  EXPECT_EQ(host.exits, std::vector<int>(2, 0));
  // Both exits saw exactly one checkpoint, which shows the second quit waited for the first one's
  // preparation instead of exiting early.
  EXPECT_EQ(host.checkpoints_at_exit, std::vector<int>(2, 1));
}

// The host has no core, as before set-up has finished, so quit skips preparation, takes no
// checkpoint and still exits with 0.
TEST(Quit, BeforeSetUpEndsSkipsThePreparation) {
  QuitFixture q;
  FakeQuitHost host;
  shell::Quitting quitting;
  shell::quit(host, quitting);
  EXPECT_EQ(q.queue->checkpoints, 0);
  EXPECT_EQ(host.exits, std::vector<int>{0});
}

// Preparation fails and request_exit reports failure. The failure is logged under the shell target
// with code INTERNAL, and exit_now is then called with 0.
TEST(Quit, AFailedPreparationIsLoggedAndStillExits) {
  QuitFixture q;
  q.queue->refuse = true;
  FakeQuitHost host;
  host.core = q.core;
  host.deliverable = false;
  shell::Quitting quitting;
  CaptureLog log;
  shell::quit(host, quitting);
  auto found = log.find("prepare_quit failed");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(CaptureLog::field(found[0], "code"), "INTERNAL");
  EXPECT_EQ(found[0].target, "velmora_desktop_lib::shell");
  EXPECT_EQ(host.forced, std::vector<int>{0});
}

}  // namespace
}  // namespace velmora::core
