#pragma once
// The user's desktop preferences ("preferences.json").
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "state/consent.h"
#include "util/json.h"

namespace velmora::shell {
class EventSink;
}

namespace velmora::state::preferences {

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

inline constexpr std::size_t kMaxConsents = 500;

// The argument "patch" of preferences_update. For the three nullable keys
// the outer optional is "given", the inner one the value (null clears).
struct PreferencesPatch {
  std::optional<bool> remember_me;
  std::optional<bool> login_automatically;
  std::optional<bool> start_on_login;
  std::optional<bool> minimize_to_tray;
  std::optional<bool> hide_capture_notifications;
  std::optional<std::optional<std::uint32_t>> task_reminder_minutes;
  std::optional<std::optional<std::string>> last_email;
  std::optional<std::optional<LastSelection>> last_selection;
  std::optional<std::map<std::string, TrackingConsent>> consents;
  std::optional<bool> permissions_onboarded;
};

// JSON readers; the error is the decoder's message. The file's reader takes defaults for missing keys; the
// patch's reader refuses unknown keys.
util::Result<std::optional<std::uint32_t>, std::string> deserialize_task_reminder_minutes(const util::json& value);
util::Result<LastSelection, std::string> read_last_selection(const util::json& value);
util::Result<DesktopPreferences, std::string> read_preferences(const util::json& value);
util::Result<PreferencesPatch, std::string> read_patch(const util::json& value);

// The value rules, used on load (to drop) and on save (to refuse).
bool is_valid_id(std::string_view id);
error::BridgeResult<void> validate_last_email(const std::optional<std::string>& email);
error::BridgeResult<void> validate_last_selection(const std::optional<LastSelection>& selection);
bool is_valid_consent(std::string_view key, const TrackingConsent& consent);
DesktopPreferences normalize(DesktopPreferences prefs);

// The file's layout: two-space indentation, members on their own lines.
util::Result<std::string, std::string> encode_pretty(const DesktopPreferences& prefs);

// Never fails: defaults for a missing or damaged file, invalid keys reset.
DesktopPreferences load_preferences(const std::filesystem::path& path);

class AutostartControl;

class PreferencesStore {
 public:
  explicit PreferencesStore(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  friend DesktopPreferences current(PreferencesStore&);
  friend error::BridgeResult<DesktopPreferences> save_preferences(PreferencesStore&, AutostartControl&,
                                                                  shell::EventSink&, const PreferencesPatch&);
  std::filesystem::path path_;
  std::mutex mutex_;
  std::optional<DesktopPreferences> cache_;
};

// The preferences in effect (read from the file once).
DesktopPreferences current(PreferencesStore& store);

// The body of preferences_update: checks the patch, changes start on login
// when asked, writes the file, then runs the hooks and emits the event.
error::BridgeResult<DesktopPreferences> save_preferences(PreferencesStore& store, AutostartControl& autostart,
                                                         shell::EventSink& events, const PreferencesPatch& patch);

}  // namespace velmora::state::preferences
