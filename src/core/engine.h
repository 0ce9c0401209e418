#pragma once
// The one shared tracking object: the sensing interfaces and the tracker
// state machine under a single mutex.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/screenshot.h"
#include "core/clock.h"
#include "core/permissions.h"
#include "core/random.h"
#include "core/snapshot.h"
#include "core/tracking.h"
#include "queue/capture_queue.h"
#include "queue/handles.h"
#include "sensors/input.h"
#include "sensors/window.h"
#include "core/events.h"
#include "util/wake_notice.h"

namespace velmora::core {

struct Identity {
  std::string user_id;
  std::string organisation_id;

  bool operator==(const Identity&) const = default;
};

// The current run.
struct TrackingSession {
  std::string user_id;
  std::string organisation_id;
  TrackingTarget target;
  std::optional<core::TrackingConsent> consent;
  std::uint32_t interval_minutes = 0;
};

struct TrackerState {
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> next_capture_at;
  std::optional<std::int64_t> last_capture_at;
  std::optional<TrackingTarget> target;
  TrackerStatus status = TrackerStatus::Stopped;
  std::optional<TrackerSettings> settings;
  std::optional<Identity> identity;
  std::optional<TrackingSession> session;
  std::uint64_t generation = 0;
  bool online = true;
  bool capture_running = false;

  TrackerSnapshot snapshot() const;
};

// Called after each queued capture, on the tick's thread.
using CaptureHook = std::function<void(const core::CaptureRecord&, const TrackingTarget&)>;

class Engine {
 public:
  struct Services {
    std::string app_version;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<core::RandomSource> random;
    std::shared_ptr<sensors::input::InputCounter> input;
    std::shared_ptr<sensors::window::IdleSource> idle;
    std::shared_ptr<sensors::window::WindowSource> window;
    std::shared_ptr<capture::Screenshotter> screenshots;
    std::shared_ptr<queue::CaptureQueue> queue;
    std::shared_ptr<queue::UploaderHandle> uploads;
    std::shared_ptr<PermissionsProvider> permissions;
    std::shared_ptr<core::EventSink> events;
  };

  explicit Engine(Services services);

  const std::string app_version;
  const std::shared_ptr<Clock> clock;
  const std::shared_ptr<core::RandomSource> random;
  const std::shared_ptr<sensors::input::InputCounter> input;
  const std::shared_ptr<sensors::window::IdleSource> idle;
  const std::shared_ptr<sensors::window::WindowSource> window;
  const std::shared_ptr<capture::Screenshotter> screenshots;
  const std::shared_ptr<queue::CaptureQueue> queue;
  const std::shared_ptr<queue::UploaderHandle> uploads;
  const std::shared_ptr<PermissionsProvider> permissions;
  const std::shared_ptr<core::EventSink> events;
  bool count_input = true;
  bool apply_activity_threshold = true;
  // The length of an interval's minute; shorter only in test runs of pre-release builds.
  std::int64_t minute_ms = 60'000;

  // The tracker's data; hold `mutex` while reading or writing `state`.
  std::mutex mutex;
  TrackerState state;
  util::WakeNotice wake;
  std::mutex on_capture_mutex;
  std::optional<CaptureHook> on_capture;
  std::condition_variable capture_done;  // paired with `mutex`

  TrackerSnapshot snapshot();
  TrackerSnapshot stop(StopReason reason);
  void set_identity(std::optional<Identity> identity);
  void apply_permissions(bool ready);
  // Moves an active run between tracking and offline; wakes the uploader when the network returns.
  void set_online(bool online);

  // Ends or blocks a run. Caller holds `mutex`.
  void transition(TrackerState& locked, TrackerStatus status);
  // Emits the tracker-state event. Caller holds `mutex`.
  void publish(const TrackerState& locked);
};

// The body of tracker_update_settings.
error::BridgeResult<TrackerSnapshot> update_settings(Engine& engine, const TrackerSettings& settings);

}  // namespace velmora::core
