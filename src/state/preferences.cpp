#include "state/preferences.h"

namespace velmora::state::preferences {
namespace {

template <class T>
util::ordered_json optional(const std::optional<T>& v) {
  return v ? util::ordered_json(*v) : util::ordered_json(nullptr);
}

}  // namespace

util::ordered_json to_json(const LastSelection& s) {
  util::ordered_json out = util::ordered_json::object();
  out["userId"] = s.user_id;
  out["organisationId"] = s.organisation_id;
  out["projectId"] = s.project_id;
  out["projectName"] = s.project_name;
  out["taskId"] = optional(s.task_id);
  out["customTaskName"] = optional(s.custom_task_name);
  out["taskLabel"] = s.task_label;
  return out;
}

util::ordered_json to_json(const DesktopPreferences& p) {
  util::ordered_json out = util::ordered_json::object();
  out["rememberMe"] = p.remember_me;
  out["loginAutomatically"] = p.login_automatically;
  out["startOnLogin"] = p.start_on_login;
  out["minimizeToTray"] = p.minimize_to_tray;
  out["hideCaptureNotifications"] = p.hide_capture_notifications;
  out["taskReminderMinutes"] = optional(p.task_reminder_minutes);
  out["lastEmail"] = optional(p.last_email);
  out["lastSelection"] = p.last_selection ? to_json(*p.last_selection) : util::ordered_json(nullptr);
  util::ordered_json consents = util::ordered_json::object();
  for (const auto& [key, consent] : p.consents) consents[key] = state::to_json(consent);
  out["consents"] = consents;
  out["permissionsOnboarded"] = p.permissions_onboarded;
  return out;
}

}  // namespace velmora::state::preferences
