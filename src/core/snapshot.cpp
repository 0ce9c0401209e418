#include "core/snapshot.h"
#include "util/json.h"

#include <array>

namespace velmora::core {
std::string_view status_text(TrackerStatus status) {
  static constexpr std::array<std::string_view, 5> texts = {"stopped", "tracking", "offline",
                                                            "blocked-permissions", "update-required"};
  return texts.at(static_cast<std::size_t>(status));
}

std::string_view status_name(TrackerStatus status) {
  static constexpr std::array<std::string_view, 5> names = {"Stopped", "Tracking", "Offline",
                                                            "BlockedPermissions", "UpdateRequired"};
  return names.at(static_cast<std::size_t>(status));
}

util::ordered_json to_json(const TrackerSnapshot& s) {
  util::ordered_json out = util::ordered_json::object();
  out["state"] = std::string(status_text(s.status));
  out["target"] = s.target ? to_json(*s.target) : util::ordered_json(nullptr);
  out["startedAt"] = util::optional_json(s.started_at);
  out["nextCaptureAt"] = util::optional_json(s.next_capture_at);
  out["lastCaptureAt"] = util::optional_json(s.last_capture_at);
  return out;
}

}  // namespace velmora::core
