#pragma once
// What a run tracks and under which organisation settings.
#include <cstdint>
#include <optional>
#include <string>

#include "core/consent.h"
#include "util/decoded.h"
#include "util/json_fwd.h"

namespace velmora::core {

struct TrackingTarget {
  std::string project_id;
  std::string project_name;
  std::optional<std::string> task_id;
  std::optional<std::string> custom_task_name;
  std::string task_label;

  bool operator==(const TrackingTarget&) const = default;
};

struct TrackerSettings {
  std::uint32_t capture_interval_min_minutes = 0;
  std::uint32_t capture_interval_max_minutes = 0;
  std::uint32_t min_activity_threshold = 0;
  bool capture_all_monitors = false;
  bool blur_screenshots = false;
  std::string min_supported_version;
  std::string config_version;

  bool operator==(const TrackerSettings&) const = default;
};

enum class StopReason : std::uint8_t { User, TaskChange, SignOut, UpdateRequired, Quit };

struct StartTrackingRequest {
  TrackingTarget target;
  TrackerSettings settings;
  std::optional<core::TrackingConsent> consent;
};

// Keys in declared order: projectId, projectName, taskId, customTaskName, taskLabel.
util::ordered_json to_json(const TrackingTarget& target);
util::ordered_json to_json(const TrackerSettings& settings);

// Reads the record as the web application sends it, with the decoder messages.
util::decode::Decoded<TrackingTarget> decode_tracking_target(const util::json& value);
util::decode::Decoded<TrackerSettings> decode_tracker_settings(const util::json& value);
util::decode::Decoded<StartTrackingRequest> decode_start_tracking_request(const util::json& value);
util::decode::Decoded<StopReason> decode_stop_reason(const util::json& value);

}  // namespace velmora::core
