#include "core/snapshot.h"

#include <array>

namespace velmora::core {
namespace {

util::ordered_json optional_ms(const std::optional<std::int64_t>& v) {
  return v ? util::ordered_json(*v) : util::ordered_json(nullptr);
}

}  // namespace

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
  out["startedAt"] = optional_ms(s.started_at);
  out["nextCaptureAt"] = optional_ms(s.next_capture_at);
  out["lastCaptureAt"] = optional_ms(s.last_capture_at);
  return out;
}

}  // namespace velmora::core
