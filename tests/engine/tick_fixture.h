#pragma once
// An Engine of fakes whose screenshotter can hold a tick, with helpers to put
// the tracker into a run.
#include <memory>

#include "core/engine.h"
#include "fakes/fakes.h"
#include "fakes/gated_screenshotter.h"

namespace velmora::engine {

struct TickFixture {
  std::shared_ptr<fakes::FakeClock> clock = std::make_shared<fakes::FakeClock>();
  std::shared_ptr<fakes::FakeRandom> random = std::make_shared<fakes::FakeRandom>();
  std::shared_ptr<fakes::FakeInputCounter> input = std::make_shared<fakes::FakeInputCounter>();
  std::shared_ptr<fakes::FakeIdleSource> idle = std::make_shared<fakes::FakeIdleSource>();
  std::shared_ptr<fakes::FakeWindowSource> window = std::make_shared<fakes::FakeWindowSource>();
  std::shared_ptr<fakes::GatedScreenshotter> screenshots = std::make_shared<fakes::GatedScreenshotter>();
  std::shared_ptr<fakes::FakeCaptureQueue> queue = std::make_shared<fakes::FakeCaptureQueue>();
  std::shared_ptr<fakes::FakeUploader> uploads = std::make_shared<fakes::FakeUploader>();
  std::shared_ptr<fakes::FakePermissions> permissions = std::make_shared<fakes::FakePermissions>();
  std::shared_ptr<fakes::RecordingEventSink> events = std::make_shared<fakes::RecordingEventSink>();
  std::shared_ptr<core::Engine> engine = std::make_shared<core::Engine>(core::Engine::Services{
      "2.0.4", clock, random, input, idle, window, screenshots, queue, uploads, permissions, events});

  static core::TrackingTarget target() { return {"p1", "Project", std::string("t1"), std::nullopt, "Task"}; }

  // A run as a start leaves it, with its capture due at `next` (ms from now).
  void start_run(std::int64_t next_in_ms = 0, std::uint32_t interval = 5, std::uint32_t threshold = 0,
                 core::TrackerStatus status = core::TrackerStatus::Tracking) {
    std::lock_guard lock(engine->mutex);
    auto& st = engine->state;
    st.generation += 1;
    st.status = status;
    st.identity = core::Identity{"u1", "o1"};
    st.target = target();
    st.settings = core::TrackerSettings{2, 9, threshold, true, false, "1.0.0", "c1"};
    st.session = core::TrackingSession{"u1", "o1", target(), std::nullopt, interval};
    st.started_at = clock->now_ms();
    st.next_capture_at = clock->now_ms() + next_in_ms;
  }

  core::TrackerState state() {
    std::lock_guard lock(engine->mutex);
    return engine->state;
  }
};

}  // namespace velmora::engine
