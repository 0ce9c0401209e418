/*
 * Declares fakes of the platform interfaces that a test scripts through public fields and inspects
 * afterwards. Settings such as errors, readiness or queued values decide the results, and call
 * lists or counters record what was asked. Fields that may be read while another thread still
 * calls the fake use atomics, Counter or a mutex.
 */
#pragma once
// Small fakes of the platform interfaces, with recorded calls.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/screenshot.h"
#include "core/clock.h"
#include "core/permissions.h"
#include "core/random.h"
#include "harness/counter.h"
#include "framework/app.h"
#include "queue/capture_queue.h"
#include "queue/handles.h"
#include "sensors/input.h"
#include "sensors/window.h"
#include "core/events.h"

namespace velmora::fakes {

class FakeClock : public core::Clock {
 public:
  // The clock starts at a fixed instant and moves only through set and advance, never by itself.
  explicit FakeClock(std::int64_t now = 1'700'000'000'000) : now_(now) {}
  std::int64_t now_ms() const override {
    // reads is mutable because now_ms is const; each read bumps it.
    reads.add();
    return now_.load();
  }
  void set(std::int64_t now) { now_ = now; }
  void advance(std::int64_t ms) { now_ += ms; }
  mutable Counter reads;  // lets a test wait until a thread has looked at the time

 private:
  // Atomic so that a test thread can move the time while the code under test reads it.
  std::atomic<std::int64_t> now_;
};

// Returns queued values (clamped into the range), then the range's minimum.
class FakeRandom : public core::RandomSource {
 public:
  std::uint32_t range(std::uint32_t min, std::uint32_t max) override;
  std::deque<std::uint32_t> values;
  // Each (min, max) asked for, in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
};

class FakeInputCounter : public sensors::input::InputCounter {
 public:
  util::Result<void, sensors::input::InputError> start() override;
  void stop() override;
  bool is_active() const override { return active; }
  sensors::input::TakenCounts take() override;

  std::optional<sensors::input::InputError> start_error;
  // Set by start and cleared by stop; a test may also set it directly.
  bool active = false;
  int starts = 0;
  int stops = 0;
  // What the next take returns, after which it is reset to empty counts.
  sensors::input::TakenCounts counts;
};

class FakeWindowSource : public sensors::window::WindowSource {
 public:
  std::optional<sensors::window::ForegroundWindow> foreground_window() override { return window; }
  // Returned on every call until the test changes it.
  std::optional<sensors::window::ForegroundWindow> window;
};

class FakeIdleSource : public sensors::window::IdleSource {
 public:
  std::optional<std::uint32_t> idle_seconds() override { return idle; }
  std::optional<std::uint32_t> idle;
};

class FakeScreenshotter : public capture::Screenshotter {
 public:
  util::Result<capture::Renditions, capture::ScreenshotError> take(bool all_monitors, bool blur) override;
  std::optional<capture::ScreenshotError> error;
  std::vector<std::pair<bool, bool>> calls;  // (all monitors, blur)
};

class FakeCaptureQueue : public queue::CaptureQueue {
 public:
  error::BridgeResult<core::CaptureRecord> enqueue(queue::NewCapture capture) override;
  error::BridgeResult<core::QueueStatus> queue_status(const std::string& user_id) override;
  error::BridgeResult<std::vector<core::CaptureRecord>> recent_captures(
      const std::string& user_id, const queue::RecentCapturesQuery& query) override;
  error::BridgeResult<std::string> capture_image(const std::string& user_id, const std::string& capture_id) override;
  error::BridgeResult<void> checkpoint() override;
  // Reports the available field, so a test can make the queue look unavailable.
  bool is_available() const override { return available; }

  bool available = true;
  std::optional<error::BridgeError> enqueue_error;
  std::vector<queue::NewCapture> enqueued;  // read it only once the enqueuing thread is joined
  // Bumped on each successful enqueue, for waiting from another thread.
  Counter enqueues;
  int checkpoints = 0;
};

class FakeUploader : public queue::UploaderHandle {
 public:
  void set_auth(std::optional<core::CoreAuth> auth) override;
  void wake() override { ++wakes; }
  // Every set_auth argument in order, including nullopt when auth is cleared.
  std::vector<std::optional<core::CoreAuth>> auths;
  // Atomic since wake may come from another thread while the test reads it.
  std::atomic<int> wakes{0};
};

class FakeNetworkMonitor : public queue::NetworkMonitorHandle {
 public:
  core::NetworkStatus status() override { return current; }
  void set_api_origin(std::optional<std::string> origin) override { origins.push_back(std::move(origin)); }
  void wake() override { ++wakes; }
  core::NetworkStatus current;
  std::vector<std::optional<std::string>> origins;
  int wakes = 0;
};

// Counts wakes from any thread, for the address watcher's tests.
struct CountingNetworkMonitor : FakeNetworkMonitor {
  // Replaces the plain int counter with Counter, so wakes from other threads are counted together.
  void wake() override { count.add(); }
  Counter count;
};

class FakePermissions : public core::PermissionsProvider {
 public:
  core::PermissionsReport status() override;
  error::BridgeResult<core::PermissionsReport> request(core::PermissionKind kind) override;
  error::BridgeResult<void> open_settings(core::PermissionKind kind) override;
  // Copied into every report from status and request.
  bool ready = true;
  int status_calls = 0;
};

// Keeps every emitted event.
class RecordingEventSink : public core::EventSink {
 public:
  void emit(core::UiEvent event) override;
  std::vector<core::UiEvent> events() const;
  std::vector<std::string> names() const;
  void clear();
  // Waits until more than `seen` events were emitted (or a generous time-out);
  // returns the count then.
  std::size_t wait_past(std::size_t seen) const;

 private:
  // Mutable so that the const readers and wait_past can lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<core::UiEvent> events_;
};

class FakeWindow : public framework::Window {
 public:
  // Each window call records its step name (set_focus as "focus") and fails if that name is in
  // failures.
  framework::Status show() override { return act("show"); }
  framework::Status hide() override { return act("hide"); }
  framework::Status unminimize() override { return act("unminimize"); }
  framework::Status set_focus() override { return act("focus"); }

  std::vector<std::string> calls;
  std::map<std::string, std::string> failures;  // step -> error text

 private:
  framework::Status act(const std::string& step);
};

// Records what the core asks of the framework; posted tasks run on run_posted().
class FakeAppHandle : public framework::AppHandle {
 public:
  struct Emitted {
    // One emit_to call: window label, event name and payload.
    std::string label, event, payload;
  };

  std::shared_ptr<framework::Window> window(std::string_view label) override;
  framework::Status emit_to(std::string_view label, std::string_view event, const std::string& payload) override;
  framework::Status post_to_main(std::function<void()> task) override;
  void run_posted();

  // std::less<> lets window() look a label up by string_view without building a string.
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  std::vector<Emitted> emitted;
  // Tasks wait here until run_posted; a post_error refuses them before they are stored.
  std::vector<std::function<void()>> posted;
  std::optional<std::string> emit_error;
  std::optional<std::string> post_error;
};

}  // namespace velmora::fakes
