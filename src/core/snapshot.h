#pragma once
// What the web application sees of the tracker.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/tracking.h"
#include "util/json_fwd.h"

namespace velmora::core {

enum class TrackerStatus : std::uint8_t { Stopped, Tracking, Offline, BlockedPermissions, UpdateRequired };

std::string_view status_text(TrackerStatus status);  // "stopped", "blocked-permissions", ...
std::string_view status_name(TrackerStatus status);  // "Stopped", "BlockedPermissions", ... (logs)

struct TrackerSnapshot {
  TrackerStatus status = TrackerStatus::Stopped;
  std::optional<TrackingTarget> target;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> next_capture_at;
  std::optional<std::int64_t> last_capture_at;

  bool operator==(const TrackerSnapshot&) const = default;
};

// Keys in order: state, target, startedAt, nextCaptureAt, lastCaptureAt.
util::ordered_json to_json(const TrackerSnapshot& snapshot);

}  // namespace velmora::core
