#include "state/preferences.h"

#include <filesystem>

#include "diag/log.h"
#include "core/events.h"
#include "state/autostart.h"
#include "util/decode.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/json.h"

namespace velmora::state::preferences {
namespace {

namespace decode = util::decode;
using error::ErrorCode;

constexpr std::string_view kTarget = "velmora_desktop_lib::state::preferences";
constexpr char kConsentsMessage[] =
    "consents: keys are \"{userId}:{organisationId}\" with a non-empty version and acceptedAt";

decode::Decoded<std::optional<std::uint32_t>> task_reminder(const util::json& value) {
  auto got = deserialize_task_reminder_minutes(value);
  if (!got) return util::Err{decode::Error{got.error()}};
  return *got;
}

decode::Decoded<core::LastSelection> last_selection(const util::json& value) {
  using S = core::LastSelection;
  return decode::record<S>(value, {"LastSelection"},
                           {
                               decode::member("userId", &S::user_id, decode::text),
                               decode::member("organisationId", &S::organisation_id, decode::text),
                               decode::member("projectId", &S::project_id, decode::text),
                               decode::member("projectName", &S::project_name, decode::text),
                               decode::optional_member("taskId", &S::task_id, decode::text),
                               decode::optional_member("customTaskName", &S::custom_task_name, decode::text),
                               decode::member("taskLabel", &S::task_label, decode::text),
                           });
}

// The files and the patch answer with the decoder's message alone.
template <class T>
util::Result<T, std::string> message_only(decode::Decoded<T> got) {
  if (!got) return util::Err{std::move(got).error().message};
  return std::move(got).value();
}

// For the patch's nullable keys: present (even as null) is "given".
template <class Read>
auto given(Read read) {
  using T = decode::read_type<Read>;
  return [read](const util::json& value) -> decode::Decoded<std::optional<T>> {
    auto got = read(value);
    if (!got) return util::Err{std::move(got).error()};
    return std::optional<T>(std::move(got).value());
  };
}

}  // namespace

// ---- reading ----------------------------------------------------------------

util::Result<std::optional<std::uint32_t>, std::string> deserialize_task_reminder_minutes(const util::json& value) {
  if (value.is_null()) return std::optional<std::uint32_t>();
  auto minutes = decode::u32(value);
  if (!minutes) return util::Err{minutes.error().message};
  switch (*minutes) {
    case 0: case 5: case 10: case 15: case 30: case 60: return std::optional<std::uint32_t>(*minutes);
    default: return util::Err{std::string("taskReminderMinutes must be 0, 5, 10, 15, 30 or 60")};
  }
}

util::Result<core::DesktopPreferences, std::string> read_preferences(const util::json& value) {
  using P = core::DesktopPreferences;
  const auto d = decode::Presence::Defaulted;
  return message_only(decode::record<P>(
      value, {"DesktopPreferences"},
      {
          decode::member("rememberMe", &P::remember_me, decode::boolean, d),
          decode::member("loginAutomatically", &P::login_automatically, decode::boolean, d),
          decode::member("startOnLogin", &P::start_on_login, decode::boolean, d),
          decode::member("minimizeToTray", &P::minimize_to_tray, decode::boolean, d),
          decode::member("hideCaptureNotifications", &P::hide_capture_notifications, decode::boolean, d),
          decode::member("taskReminderMinutes", &P::task_reminder_minutes, task_reminder, d),
          decode::member("lastEmail", &P::last_email, decode::optional_text, d),
          decode::member("lastSelection", &P::last_selection, decode::nullable(last_selection), d),
          decode::member("consents", &P::consents, decode::map_of(core::decode_tracking_consent), d),
          decode::member("permissionsOnboarded", &P::permissions_onboarded, decode::boolean, d),
      }));
}

util::Result<PreferencesPatch, std::string> read_patch(const util::json& value) {
  using P = PreferencesPatch;
  const auto o = decode::Presence::Optional;
  const auto flag = decode::nullable(decode::boolean);
  return message_only(decode::record<P>(
      value, {"PreferencesPatch", decode::UnknownKeys::Refuse},
      {
          decode::member("rememberMe", &P::remember_me, flag, o),
          decode::member("loginAutomatically", &P::login_automatically, flag, o),
          decode::member("startOnLogin", &P::start_on_login, flag, o),
          decode::member("minimizeToTray", &P::minimize_to_tray, flag, o),
          decode::member("hideCaptureNotifications", &P::hide_capture_notifications, flag, o),
          decode::member("taskReminderMinutes", &P::task_reminder_minutes, given(task_reminder), o),
          decode::member("lastEmail", &P::last_email, given(decode::optional_text), o),
          decode::member("lastSelection", &P::last_selection, given(decode::nullable(last_selection)), o),
          decode::member("consents", &P::consents, decode::nullable(decode::map_of(core::decode_tracking_consent)), o),
          decode::member("permissionsOnboarded", &P::permissions_onboarded, flag, o),
      }));
}

// ---- value rules ------------------------------------------------------------

bool is_valid_id(std::string_view id) {
  return !util::is_blank(id) && util::count_chars(id) <= 128 && !util::has_control_char(id);
}

error::BridgeResult<void> validate_last_email(const std::optional<std::string>& email) {
  if (email && (util::count_chars(*email) > 320 || util::has_control_char(*email))) {
    return error::fail(ErrorCode::InvalidArgument,
                       "lastEmail must be at most 320 characters, without control characters");
  }
  return {};
}

error::BridgeResult<void> validate_last_selection(const std::optional<core::LastSelection>& selection) {
  if (!selection) return {};
  const auto& s = *selection;
  if (!is_valid_id(s.user_id) || !is_valid_id(s.organisation_id) || !is_valid_id(s.project_id)) {
    return error::fail(ErrorCode::InvalidArgument, "lastSelection needs userId, organisationId and projectId");
  }
  if (s.task_id && s.custom_task_name) {
    return error::fail(ErrorCode::InvalidArgument, "lastSelection: taskId and customTaskName are exclusive");
  }
  if (s.task_id && !is_valid_id(*s.task_id)) {
    return error::fail(ErrorCode::InvalidArgument, "lastSelection.taskId is invalid");
  }
  if (s.custom_task_name && (util::is_blank(*s.custom_task_name) || util::count_chars(*s.custom_task_name) > 1000)) {
    return error::fail(ErrorCode::InvalidArgument, "lastSelection.customTaskName must be 1 to 1000 characters");
  }
  if (util::count_chars(s.project_name) > 1000 || util::count_chars(s.task_label) > 1000) {
    return error::fail(ErrorCode::InvalidArgument, "lastSelection names must be at most 1000 characters");
  }
  return {};
}

bool is_valid_consent(std::string_view key, const core::TrackingConsent& consent) {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return false;
  const auto user = key.substr(0, colon);
  const auto organisation = key.substr(colon + 1);
  if (!is_valid_id(user) || !is_valid_id(organisation) || organisation.find(':') != std::string_view::npos) {
    return false;
  }
  auto good = [](const std::string& text) {
    return !util::is_blank(text) && util::count_chars(text) <= 100 && !util::has_control_char(text);
  };
  return good(consent.version) && good(consent.accepted_at);
}

core::DesktopPreferences normalize(core::DesktopPreferences p) {
  if (!validate_last_email(p.last_email)) p.last_email.reset();
  if (!validate_last_selection(p.last_selection)) p.last_selection.reset();
  std::erase_if(p.consents, [](const auto& entry) { return !is_valid_consent(entry.first, entry.second); });
  while (p.consents.size() > kMaxConsents) p.consents.erase(p.consents.begin());
  return p;
}

// ---- the file ---------------------------------------------------------------

util::Result<std::string, std::string> encode_pretty(const core::DesktopPreferences& prefs) {
  try {
    return to_json(prefs).dump(2);
  } catch (const util::json::exception& e) {
    return util::Err{std::string(e.what())};
  }
}

core::DesktopPreferences load_preferences(const std::filesystem::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) {
    if (bytes.error().kind != util::IoKind::NotFound) {
      diag::warn(kTarget, "could not read preferences.json; using the defaults",
                 {{"kind", util::io_kind_name(bytes.error().kind)}});
    }
    return core::DesktopPreferences{};
  }
  auto value = util::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) {
    diag::warn(kTarget, "preferences.json is not valid JSON; using the defaults");
    return core::DesktopPreferences{};
  }
  if (auto whole = read_preferences(value)) return normalize(std::move(*whole));

  // Key by key: a member that does not read is dropped and takes its default.
  util::json kept = util::json(to_json(core::DesktopPreferences{}));
  core::DesktopPreferences result;
  std::size_t dropped = 0;
  for (auto it = value.begin(); it != value.end(); ++it) {
    util::json candidate = kept;
    candidate[it.key()] = it.value();
    if (auto read = read_preferences(candidate)) {
      kept = std::move(candidate);
      result = std::move(*read);
    } else {
      ++dropped;
    }
  }
  if (dropped > 0) diag::warn(kTarget, "preferences.json had invalid values; they were reset", {{"dropped", dropped}});
  return normalize(std::move(result));
}

// ---- the store --------------------------------------------------------------

core::DesktopPreferences current(PreferencesStore& store) {
  std::lock_guard lock(store.mutex_);
  if (!store.cache_) store.cache_ = load_preferences(store.path_);
  return *store.cache_;
}

namespace {

error::BridgeResult<void> check_patch(const PreferencesPatch& patch) {
  if (patch.last_email) {
    if (auto r = validate_last_email(*patch.last_email); !r) return r;
  }
  if (patch.last_selection) {
    if (auto r = validate_last_selection(*patch.last_selection); !r) return r;
  }
  if (patch.consents) {
    if (patch.consents->size() > kMaxConsents) return error::fail(ErrorCode::InvalidArgument, "too many consents");
    for (const auto& [key, consent] : *patch.consents) {
      if (!is_valid_consent(key, consent)) return error::fail(ErrorCode::InvalidArgument, kConsentsMessage);
    }
  }
  return {};
}

core::DesktopPreferences apply(core::DesktopPreferences p, const PreferencesPatch& patch) {
  if (patch.remember_me) p.remember_me = *patch.remember_me;
  if (patch.login_automatically) p.login_automatically = *patch.login_automatically;
  if (patch.start_on_login) p.start_on_login = *patch.start_on_login;
  if (patch.minimize_to_tray) p.minimize_to_tray = *patch.minimize_to_tray;
  if (patch.hide_capture_notifications) p.hide_capture_notifications = *patch.hide_capture_notifications;
  if (patch.task_reminder_minutes) p.task_reminder_minutes = *patch.task_reminder_minutes;
  if (patch.last_email) p.last_email = *patch.last_email;
  if (patch.last_selection) p.last_selection = *patch.last_selection;
  if (patch.consents) p.consents = *patch.consents;
  if (patch.permissions_onboarded) p.permissions_onboarded = *patch.permissions_onboarded;
  return p;
}

}  // namespace

error::BridgeResult<core::DesktopPreferences> save_preferences(PreferencesStore& store, AutostartControl& autostart,
                                                         core::EventSink& events, const PreferencesPatch& patch) {
  if (auto checked = check_patch(patch); !checked) return util::Err{checked.error()};

  core::DesktopPreferences before;
  core::DesktopPreferences next;
  {
    std::lock_guard lock(store.mutex_);
    before = store.cache_ ? *store.cache_ : load_preferences(store.path_);
    next = apply(before, patch);

    // Encoded before start on login changes, so a record that cannot be
    // written never leaves the setting changed.
    auto encoded = encode_pretty(next);
    if (!encoded) return error::fail(ErrorCode::Internal, "could not encode the preferences");

    const bool autostart_changed = next.start_on_login != before.start_on_login;
    if (autostart_changed) {
      if (auto set = autostart.set_enabled(next.start_on_login); !set) return util::Err{set.error()};
    }
    // A new installation has no configuration folder until the first save.
    (void)util::make_private_folder(store.path_.parent_path());
    if (auto written = util::write_file_atomic(store.path_, *encoded); !written) {
      diag::warn(kTarget, "could not write preferences.json", {{"kind", util::io_kind_name(written.error().kind)}});
      if (autostart_changed) {
        if (auto reverted = autostart.set_enabled(before.start_on_login); !reverted) {
          diag::warn(kTarget, "could not revert start on login", {{"code", reverted.error().code()}});
        }
      }
      store.cache_ = before;
      return error::fail(ErrorCode::Internal, "could not save the preferences");
    }
    store.cache_ = next;
  }

  if (next.minimize_to_tray != before.minimize_to_tray) {
    if (auto hook = autostart.minimize_to_tray_changed(next.minimize_to_tray); !hook) {
      diag::warn(kTarget, "minimizeToTray hook failed", {{"code", hook.error().code()}});
    }
  }
  if (next.hide_capture_notifications != before.hide_capture_notifications) {
    if (auto hook = autostart.hide_capture_notifications_changed(next.hide_capture_notifications); !hook) {
      diag::warn(kTarget, "hideCaptureNotifications hook failed", {{"code", hook.error().code()}});
    }
  }
  events.emit(core::UiEvent{next});
  return next;
}

}  // namespace velmora::state::preferences
