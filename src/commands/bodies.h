#pragma once
// The bodies of the 25 commands, one group per file; the table in
// commands/table.cpp binds each to its name and arguments.
#include <memory>
#include <stdexcept>
#include <string>

#include "commands/frame.h"
#include "core/permissions.h"
#include "core/tracking.h"
#include "core/auth.h"
#include "queue/capture_queue.h"
#include "state/preferences.h"
#include "state/session.h"

namespace velmora::commands::bodies {

// Sign-in state and application information (sign_in.cpp).
Outcome app_info(const Context& c);
Outcome session_load(const Context& c);
Outcome session_save(const Context& c, const state::session::StoredSession& session, bool persist);
Outcome session_clear(const Context& c);
Outcome auth_set(const Context& c, const core::CoreAuth& auth);
Outcome auth_clear(const Context& c);

// Preferences (preferences.cpp).
Outcome preferences_get(const Context& c);
Outcome preferences_update(const Context& c, const state::preferences::PreferencesPatch& patch);

// Tracker (tracker.cpp).
Outcome tracker_snapshot(const Context& c);
Outcome tracker_start(const Context& c, const core::StartTrackingRequest& request);
Outcome tracker_stop(const Context& c, core::StopReason reason);
Outcome tracker_update_settings(const Context& c, const core::TrackerSettings& settings);

// Queue and network (queue.cpp).
Outcome queue_status(const Context& c);
Outcome captures_recent(const Context& c, const queue::RecentCapturesQuery& query);
Outcome capture_image(const Context& c, const std::string& id);
Outcome network_status(const Context& c);

// Permissions (permissions.cpp).
Outcome permissions_get(const Context& c);
Outcome permissions_request(const Context& c, core::PermissionKind kind);
Outcome permissions_open_settings(const Context& c, core::PermissionKind kind);

// Window, quit and link (desktop.cpp).
Outcome window_show(const Context& c);
Outcome window_hide(const Context& c);
Outcome app_quit(const Context& c);
Outcome open_external(const Context& c, const std::string& url);

// Updates (update.cpp).
Outcome update_check(const Context& c);
Outcome update_install(const Context& c);

// A part set-up always gives; missing, the call answers its lost text
// instead of the process failing.
template <class T>
T& part(const std::shared_ptr<T>& p) {
  if (!p) throw std::logic_error("a part of the core is missing");
  return *p;
}

// Success without a value: JSON null.
inline Outcome null_answer() { return error::BridgeResult<util::ordered_json>(util::ordered_json(nullptr)); }

// The value's JSON, or the error unchanged.
template <class T>
Outcome json_of(error::BridgeResult<T> result) {
  if (!result) return error::BridgeResult<util::ordered_json>(util::Err{std::move(result).error()});
  return error::BridgeResult<util::ordered_json>(to_json(result.value()));
}

template <class T>
Outcome json_of(const T& value) {
  return error::BridgeResult<util::ordered_json>(to_json(value));
}

inline Outcome failure(error::BridgeError e) {
  return error::BridgeResult<util::ordered_json>(util::Err{std::move(e)});
}

inline Outcome done_or(error::BridgeResult<void> result) {
  if (!result) return failure(std::move(result).error());
  return null_answer();
}

}  // namespace velmora::commands::bodies
