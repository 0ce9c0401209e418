#include "core/tracking.h"

#include <array>

namespace velmora::core {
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

}  // namespace velmora::core
