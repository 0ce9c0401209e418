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
#include "core/consent.h"
#include "core/preferences.h"
#include "util/json_fwd.h"

namespace velmora::core {
class EventSink;
}

namespace velmora::state::preferences {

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
  std::optional<std::optional<core::LastSelection>> last_selection;
  std::optional<std::map<std::string, core::TrackingConsent>> consents;
  std::optional<bool> permissions_onboarded;
};

// JSON readers; the error is the decoder's message. The file's reader takes defaults for missing keys; the
// patch's reader refuses unknown keys.
util::Result<std::optional<std::uint32_t>, std::string> deserialize_task_reminder_minutes(const util::json& value);
util::Result<core::DesktopPreferences, std::string> read_preferences(const util::json& value);
util::Result<PreferencesPatch, std::string> read_patch(const util::json& value);

// The value rules, used on load (to drop) and on save (to refuse).
bool is_valid_id(std::string_view id);
error::BridgeResult<void> validate_last_email(const std::optional<std::string>& email);
error::BridgeResult<void> validate_last_selection(const std::optional<core::LastSelection>& selection);
bool is_valid_consent(std::string_view key, const core::TrackingConsent& consent);
core::DesktopPreferences normalize(core::DesktopPreferences prefs);

// The file's layout: two-space indentation, members on their own lines.
util::Result<std::string, std::string> encode_pretty(const core::DesktopPreferences& prefs);

// Never fails: defaults for a missing or damaged file, invalid keys reset.
core::DesktopPreferences load_preferences(const std::filesystem::path& path);

class AutostartControl;

class PreferencesStore {
 public:
  explicit PreferencesStore(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  friend core::DesktopPreferences current(PreferencesStore&);
  friend error::BridgeResult<core::DesktopPreferences> save_preferences(PreferencesStore&, AutostartControl&,
                                                                  core::EventSink&, const PreferencesPatch&);
  std::filesystem::path path_;
  std::mutex mutex_;
  std::optional<core::DesktopPreferences> cache_;
};

// The preferences in effect (read from the file once).
core::DesktopPreferences current(PreferencesStore& store);

// The body of preferences_update: checks the patch, changes start on login
// when asked, writes the file, then runs the hooks and emits the event.
error::BridgeResult<core::DesktopPreferences> save_preferences(PreferencesStore& store, AutostartControl& autostart,
                                                         core::EventSink& events, const PreferencesPatch& patch);

}  // namespace velmora::state::preferences
