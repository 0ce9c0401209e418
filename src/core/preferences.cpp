#include "core/preferences.h"
#include "util/json.h"

namespace velmora::core {

util::ordered_json to_json(const LastSelection& s) {
  util::ordered_json out = util::ordered_json::object();
  out["userId"] = s.user_id;
  out["organisationId"] = s.organisation_id;
  out["projectId"] = s.project_id;
  out["projectName"] = s.project_name;
  out["taskId"] = util::optional_json(s.task_id);
  out["customTaskName"] = util::optional_json(s.custom_task_name);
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
  out["taskReminderMinutes"] = util::optional_json(p.task_reminder_minutes);
  out["lastEmail"] = util::optional_json(p.last_email);
  out["lastSelection"] = p.last_selection ? to_json(*p.last_selection) : util::ordered_json(nullptr);
  util::ordered_json consents = util::ordered_json::object();
  for (const auto& [key, consent] : p.consents) consents[key] = to_json(consent);
  out["consents"] = consents;
  out["permissionsOnboarded"] = p.permissions_onboarded;
  return out;
}

}  // namespace velmora::core
