#include "core/tracking.h"
#include "util/decode.h"
#include "util/json.h"

#include <array>

namespace velmora::core {

namespace decode = util::decode;
std::string_view stop_reason_text(StopReason reason) {
  static constexpr std::array<std::string_view, 5> texts = {"user", "task-change", "sign-out",
                                                            "update-required", "quit"};
  return texts.at(static_cast<std::size_t>(reason));
}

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
  TrackingTarget t;
  auto err = decode::read_record(value, {"TrackingTarget"},
                                 {
                                     decode::field("projectId", t.project_id, decode::text),
                                     decode::field("projectName", t.project_name, decode::text),
                                     decode::optional_field("taskId", t.task_id, decode::text),
                                     decode::optional_field("customTaskName", t.custom_task_name, decode::text),
                                     decode::field("taskLabel", t.task_label, decode::text),
                                 });
  return decode::finish(std::move(err), std::move(t));
}

decode::Decoded<TrackerSettings> decode_tracker_settings(const util::json& value) {
  TrackerSettings s;
  auto err = decode::read_record(value, {"TrackerSettings"},
                                 {
                                     decode::field("captureIntervalMinMinutes", s.capture_interval_min_minutes, decode::u32),
                                     decode::field("captureIntervalMaxMinutes", s.capture_interval_max_minutes, decode::u32),
                                     decode::field("minActivityThreshold", s.min_activity_threshold, decode::u32),
                                     decode::field("captureAllMonitors", s.capture_all_monitors, decode::boolean),
                                     decode::field("blurScreenshots", s.blur_screenshots, decode::boolean),
                                     decode::field("minSupportedVersion", s.min_supported_version, decode::text),
                                     decode::field("configVersion", s.config_version, decode::text),
                                 });
  return decode::finish(std::move(err), std::move(s));
}

decode::Decoded<StartTrackingRequest> decode_start_tracking_request(const util::json& value) {
  StartTrackingRequest r;
  auto err = decode::read_record(value, {"StartTrackingRequest"},
                                 {
                                     decode::field("target", r.target, decode_tracking_target),
                                     decode::field("settings", r.settings, decode_tracker_settings),
                                     decode::optional_field("consent", r.consent, decode_tracking_consent),
                                 });
  return decode::finish(std::move(err), std::move(r));
}

decode::Decoded<StopReason> decode_stop_reason(const util::json& value) {
  return decode::enumeration<StopReason>(value, {"user", "task-change", "sign-out", "update-required", "quit"});
}

}  // namespace velmora::core
