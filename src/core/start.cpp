#include "core/start.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/random.h"
#include "core/settings.h"
#include "diag/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace velmora::core {
namespace {

constexpr const char* kCoreTarget = "velmora_desktop_lib::core";

using error::ErrorCode;
using error::fail;

bool is_running(TrackerStatus status) { return status == TrackerStatus::Tracking || status == TrackerStatus::Offline; }

// Moves a stopped or blocked tracker into a no-run status, publishing only a change.
void block(Engine& engine, TrackerState& st, TrackerStatus status) {
  if (st.status == status) return;
  st.status = status;
  engine.publish(st);
}

error::BridgeResult<TrackerSnapshot> start_locked(Engine& engine, const StartTrackingRequest& request) {
  auto& st = engine.state;
  if (!st.identity) return fail(ErrorCode::NotSignedIn, "auth_set first");
  if (is_running(st.status)) return fail(ErrorCode::AlreadyTracking, "already tracking: stop first");
  const auto& consent = request.consent;
  if (!consent || util::is_blank(consent->version) || util::is_blank(consent->accepted_at)) {
    return fail(ErrorCode::ConsentRequired, "no tracking consent record");
  }
  if (auto checked = check_target(request.target); !checked) return util::Err{std::move(checked).error()};
  if (auto checked = check_org_settings(request.settings); !checked) return util::Err{std::move(checked).error()};

  // From here on the new settings stay, even when the start is refused.
  st.settings = request.settings;

  if (!version_at_least(engine.app_version, request.settings.min_supported_version)) {
    block(engine, st, TrackerStatus::UpdateRequired);
    return fail(ErrorCode::UpdateRequired, "this version is older than the organisation's minimum");
  }
  if (!engine.permissions->status().ready) {
    block(engine, st, TrackerStatus::BlockedPermissions);
    return fail(ErrorCode::PermissionDenied, "a required OS permission is missing");
  }
  if (!engine.queue->is_available()) {
    return fail(ErrorCode::Internal, "the capture queue could not be opened; restart the app");
  }
  if (auto started = engine.input->start(); !started) {
    engine.input->stop();
    switch (started.error().kind) {
      case sensors::input::InputError::Kind::Denied:
        block(engine, st, TrackerStatus::BlockedPermissions);
        return fail(ErrorCode::PermissionDenied, "input monitoring permission is missing");
      case sensors::input::InputError::Kind::Unsupported:
        return fail(ErrorCode::Unsupported, "input counts are not supported here");
      case sensors::input::InputError::Kind::Failed:
        // The backend's own text stays out of the answer.
        return fail(ErrorCode::Internal, "the input hooks could not start");
    }
  }
  // The first interval counts only what happens from now on.
  (void)engine.input->take();

  const std::int64_t now = engine.clock->now_ms();
  const std::uint32_t minutes =
      core::draw_interval_minutes(*engine.random, request.settings.capture_interval_min_minutes,
                                    request.settings.capture_interval_max_minutes);

  st.generation += 1;
  st.session = TrackingSession{st.identity->user_id, st.identity->organisation_id, request.target, request.consent,
                               minutes};
  st.status = st.online ? TrackerStatus::Tracking : TrackerStatus::Offline;
  st.started_at = now;
  st.next_capture_at = now + static_cast<std::int64_t>(minutes) * engine.minute_ms;
  st.last_capture_at.reset();
  st.target = request.target;
  engine.publish(st);
  return st.snapshot();
}

}  // namespace

error::BridgeResult<void> check_target(const TrackingTarget& t) {
  if (util::is_blank(t.project_id)) return fail(ErrorCode::InvalidArgument, "target.projectId is required");
  if (t.task_id) {
    if (util::is_blank(*t.task_id)) return fail(ErrorCode::InvalidArgument, "target.taskId must be null or non-empty");
    if (t.custom_task_name) {
      return fail(ErrorCode::InvalidArgument, "target.taskId and target.customTaskName are exclusive");
    }
    return {};
  }
  if (t.custom_task_name) {
    if (util::is_blank(*t.custom_task_name)) {
      return fail(ErrorCode::InvalidArgument, "target.customTaskName must be null or non-empty");
    }
    if (util::count_chars(*t.custom_task_name) > kMaxCustomTaskNameChars) {
      return util::Err{error::BridgeError::from_string(
          ErrorCode::InvalidArgument,
          fmt::format("target.customTaskName is longer than {} characters", kMaxCustomTaskNameChars))};
    }
  }
  return {};
}

error::BridgeResult<TrackerSnapshot> start_tracking(Engine& engine, const StartTrackingRequest& request) {
  std::optional<error::BridgeResult<TrackerSnapshot>> result;
  std::uint32_t interval_min = 0, interval_max = 0, threshold = 0;
  {
    std::lock_guard lock(engine.mutex);
    result.emplace(start_locked(engine, request));
    interval_min = request.settings.capture_interval_min_minutes;
    interval_max = request.settings.capture_interval_max_minutes;
    threshold = request.settings.min_activity_threshold;
  }
  if (!*result) {
    diag::warn(kCoreTarget, "tracking start refused", {{"code", result->error().code()}});
    return std::move(*result);
  }
  engine.wake.notify();
  const auto& snap = result->value();
  std::int64_t first_in_s = -1;
  if (snap.started_at && snap.next_capture_at) first_in_s = (*snap.next_capture_at - *snap.started_at) / 1000;
  diag::event(diag::Level::Info, kCoreTarget, "tracking started",
              {{"state", status_name(snap.status)},
               {"interval_min", interval_min},
               {"interval_max", interval_max},
               {"threshold", threshold},
               {"first_capture_in_s", first_in_s}});
  return std::move(*result);
}

}  // namespace velmora::core
