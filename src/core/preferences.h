#pragma once
// The user's desktop preferences as the web application sees them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/consent.h"
#include "util/json_fwd.h"

namespace velmora::core {

struct LastSelection {
  std::string user_id;
  std::string organisation_id;
  std::string project_id;
  std::string project_name;
  std::optional<std::string> task_id;
  std::optional<std::string> custom_task_name;
  std::string task_label;

  bool operator==(const LastSelection&) const = default;
};

struct DesktopPreferences {
  bool remember_me = true;
  bool login_automatically = true;
  bool start_on_login = true;
  bool minimize_to_tray = true;
  bool hide_capture_notifications = false;
  std::optional<std::uint32_t> task_reminder_minutes;
  std::optional<std::string> last_email;
  std::optional<LastSelection> last_selection;
  std::map<std::string, TrackingConsent> consents;  // "{userId}:{organisationId}", byte order
  bool permissions_onboarded = false;

  bool operator==(const DesktopPreferences&) const = default;
};

util::ordered_json to_json(const LastSelection& selection);
util::ordered_json to_json(const DesktopPreferences& prefs);

}  // namespace velmora::core
