#include "engine/tick.h"

#include <limits>

#include "core/random.h"
#include "diag/log.h"
#include "engine/next_capture.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/uuid.h"
#include "util/saturating.h"

namespace velmora::engine {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::engine";

// What the tick needs of the run, copied so the rest runs without the mutex.
struct RunSnapshot {
  std::uint64_t generation = 0;
  std::string user_id;
  std::string organisation_id;
  core::TrackingTarget target;
  core::TrackerSettings settings;
  std::uint32_t interval_minutes = 0;
};

bool active(core::TrackerStatus s) { return s == core::TrackerStatus::Tracking || s == core::TrackerStatus::Offline; }

// Takes the run for this tick when a capture is due and none runs.
std::optional<RunSnapshot> claim(core::Engine& engine) {
  std::lock_guard lock(engine.mutex);
  auto& st = engine.state;
  if (st.capture_running || !active(st.status) || !st.next_capture_at || !st.session || !st.settings) {
    return std::nullopt;
  }
  if (engine.clock->now_ms() < *st.next_capture_at) return std::nullopt;
  st.capture_running = true;
  return RunSnapshot{st.generation,     st.session->user_id,          st.session->organisation_id,
                     st.session->target, *st.settings, st.session->interval_minutes};
}

// Every way out of a claimed tick, an exception included, ends it.
struct FinishOnExit {
  core::Engine& engine;
  ~FinishOnExit() { finish_capture(engine); }
};

}  // namespace

std::optional<std::string> clip_text(std::optional<std::string_view> text, std::size_t n) {
  if (!text) return std::nullopt;
  std::string repaired = util::repair_utf8(*text);
  auto trimmed = util::trim_white_space(repaired);
  if (trimmed.empty()) return std::nullopt;
  return util::truncate_chars(trimmed, n);
}

TickResult capture_tick(core::Engine& engine) {
  auto run = claim(engine);
  if (!run) return std::optional<core::CaptureRecord>{};
  FinishOnExit finish{engine};

  if (!engine.permissions->status().ready) {
    engine.apply_permissions(false);
    return std::optional<core::CaptureRecord>{};
  }

  // Always taken, so a skipped interval's input does not count towards the next one.
  auto counts = engine.input->take();
  const auto& settings = run->settings;
  if (engine.apply_activity_threshold &&
      util::saturating_add(counts.keyboard, counts.mouse) < settings.min_activity_threshold) {
    diag::event(diag::Level::Info, kTarget, "interval skipped: below the activity threshold",
                {{"keyboard", counts.keyboard},
                 {"mouse", counts.mouse},
                 {"threshold", settings.min_activity_threshold},
                 {"hooks_running", engine.input->is_active()}});
    draw_next_capture(engine, run->generation, false);
    return std::optional<core::CaptureRecord>{};
  }
  if (!engine.count_input) counts = {};

  auto idle = engine.idle->idle_seconds();
  auto window = engine.window->foreground_window();
  std::optional<std::string> title, app;
  if (window) {
    title = clip_text(window->title, 1000);
    app = clip_text(window->app_name, 200);
  }
  std::int64_t captured_at = engine.clock->now_ms();

  auto shot = engine.screenshots->take(settings.capture_all_monitors, settings.blur_screenshots);
  if (!shot) {
    auto err = capture::screenshot_error_into_app_error(shot.error());
    diag::warn(kTarget, "screenshot failed", {{"code", err.code()}});
    if (err.code() == error::ErrorCode::PermissionDenied && !engine.permissions->status().ready) {
      engine.apply_permissions(false);
      return util::Err{std::move(err)};
    }
    draw_next_capture(engine, run->generation, false);
    return util::Err{std::move(err)};
  }

  queue::NewCapture capture;
  capture.id = util::new_uuid_v7(engine.clock->now_ms());
  capture.user_id = run->user_id;
  capture.organisation_id = run->organisation_id;
  capture.project_id = run->target.project_id;
  capture.task_id = run->target.task_id;
  capture.custom_task_name = run->target.custom_task_name;
  capture.captured_at = captured_at;
  capture.interval_minutes = run->interval_minutes;
  capture.keyboard_count = counts.keyboard;
  capture.mouse_count = counts.mouse;
  capture.idle_seconds = idle;
  capture.window_title = std::move(title);
  capture.app_name = std::move(app);
  capture.images = std::move(shot).value();

  auto queued = engine.queue->enqueue(std::move(capture));
  if (!queued) {
    diag::warn(kTarget, "a capture could not be queued", {{"code", queued.error().code()}});
    draw_next_capture(engine, run->generation, false);
    return util::Err{std::move(queued).error()};
  }
  auto record = std::move(queued).value();

  diag::event(diag::Level::Info, kTarget, "capture queued",
              {{"keyboard", counts.keyboard},
               {"mouse", counts.mouse},
               {"interval_minutes", run->interval_minutes}});
  engine.events->emit(core::UiEvent{record});
  if (auto status = engine.queue->queue_status(run->user_id)) {
    engine.events->emit(core::UiEvent{*status});
  } else {
    diag::warn(kTarget, "queue status unavailable after a capture", {{"code", status.error().code()}});
  }
  engine.uploads->wake();
  {
    std::lock_guard lock(engine.on_capture_mutex);
    if (engine.on_capture && *engine.on_capture) (*engine.on_capture)(record, run->target);
  }
  draw_next_capture(engine, run->generation, true, captured_at);
  return std::optional<core::CaptureRecord>{std::move(record)};
}

void draw_next_capture(core::Engine& engine, std::uint64_t generation, bool success, std::int64_t captured_at) {
  {
    std::lock_guard lock(engine.mutex);
    auto& st = engine.state;
    if (generation == st.generation && active(st.status)) {
      if (!st.settings) return;
      std::uint32_t m = core::draw_interval_minutes(*engine.random, st.settings->capture_interval_min_minutes,
                                              st.settings->capture_interval_max_minutes);
      if (st.session) st.session->interval_minutes = m;
      st.next_capture_at = util::saturating_add(engine.clock->now_ms(), static_cast<std::int64_t>(m) * engine.minute_ms);
      if (success) st.last_capture_at = captured_at;
      engine.publish(st);
    } else if (success && !active(st.status)) {
      st.last_capture_at = captured_at;
      engine.publish(st);
    }
  }
  engine.wake.notify();
}

void finish_capture(core::Engine& engine) {
  {
    std::lock_guard lock(engine.mutex);
    engine.state.capture_running = false;
  }
  engine.capture_done.notify_all();
}

}  // namespace velmora::engine
