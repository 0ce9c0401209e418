#include "core/tracking.h"
#include "util/decode.h"
#include "util/json.h"

namespace velmora::core {

namespace decode = util::decode;

util::ordered_json to_json(const TrackingTarget& target) {
  util::ordered_json out = util::ordered_json::object();
  out["projectId"] = target.project_id;
  out["projectName"] = target.project_name;
  out["taskId"] = util::optional_json(target.task_id);
  out["customTaskName"] = util::optional_json(target.custom_task_name);
  out["taskLabel"] = target.task_label;
  return out;
}

util::ordered_json to_json(const TrackerSettings& s) {
  util::ordered_json out = util::ordered_json::object();
  out["captureIntervalMinMinutes"] = s.capture_interval_min_minutes;
  out["captureIntervalMaxMinutes"] = s.capture_interval_max_minutes;
  out["minActivityThreshold"] = s.min_activity_threshold;
  out["captureAllMonitors"] = s.capture_all_monitors;
  out["blurScreenshots"] = s.blur_screenshots;
  out["minSupportedVersion"] = s.min_supported_version;
  out["configVersion"] = s.config_version;
  return out;
}

decode::Decoded<TrackingTarget> decode_tracking_target(const util::json& value) {
  using R = TrackingTarget;
  return decode::record<R>(value, {"TrackingTarget"},
                           {
                               decode::member("projectId", &R::project_id, decode::text),
                               decode::member("projectName", &R::project_name, decode::text),
                               decode::optional_member("taskId", &R::task_id, decode::text),
                               decode::optional_member("customTaskName", &R::custom_task_name, decode::text),
                               decode::member("taskLabel", &R::task_label, decode::text),
                           });
}

decode::Decoded<TrackerSettings> decode_tracker_settings(const util::json& value) {
  using R = TrackerSettings;
  return decode::record<R>(value, {"TrackerSettings"},
                           {
                               decode::member("captureIntervalMinMinutes", &R::capture_interval_min_minutes, decode::u32),
                               decode::member("captureIntervalMaxMinutes", &R::capture_interval_max_minutes, decode::u32),
                               decode::member("minActivityThreshold", &R::min_activity_threshold, decode::u32),
                               decode::member("captureAllMonitors", &R::capture_all_monitors, decode::boolean),
                               decode::member("blurScreenshots", &R::blur_screenshots, decode::boolean),
                               decode::member("minSupportedVersion", &R::min_supported_version, decode::text),
                               decode::member("configVersion", &R::config_version, decode::text),
                           });
}

decode::Decoded<StartTrackingRequest> decode_start_tracking_request(const util::json& value) {
  using R = StartTrackingRequest;
  return decode::record<R>(value, {"StartTrackingRequest"},
                           {
                               decode::member("target", &R::target, decode_tracking_target),
                               decode::member("settings", &R::settings, decode_tracker_settings),
                               decode::optional_member("consent", &R::consent, decode_tracking_consent),
                           });
}

decode::Decoded<StopReason> decode_stop_reason(const util::json& value) {
  return decode::enumeration<StopReason>(value, {"user", "task-change", "sign-out", "update-required", "quit"});
}

}  // namespace velmora::core
