#pragma once
// The shared application record handed to the commands: the tracker, the
// handles into the queue and network, the auth context and the last
// permissions report.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/auth.h"
#include "core/engine.h"
#include "core/start.h"
#include "core/permissions.h"
#include "queue/capture_queue.h"
#include "queue/handles.h"
#include "core/events.h"

// Owned by the state stores; `Core` only holds them.
namespace velmora::state::app_info {
struct AppContext;
}
namespace velmora::state::preferences {
class PreferencesStore;
class AutostartControl;
}  // namespace velmora::state::preferences
namespace velmora::state::session {
class SessionKeychain;
class KeptSession;
}  // namespace velmora::state::session
namespace velmora::state::external {
class ExternalOpener;
}

namespace velmora::core {

// The auth context's own limit on each of its texts; far above any real
// token, URL or id, it keeps a runaway value out of memory and requests.
inline constexpr std::size_t kMaxAuthTextChars = 8192;

class Core {
 public:
  struct Parts {
    std::shared_ptr<state::app_info::AppContext> app;
    std::shared_ptr<state::preferences::PreferencesStore> preferences;
    std::shared_ptr<state::preferences::AutostartControl> autostart;
    std::shared_ptr<state::session::SessionKeychain> keychain;
    std::shared_ptr<state::session::KeptSession> kept_session;
    std::shared_ptr<PermissionsProvider> permissions;
    std::shared_ptr<state::external::ExternalOpener> opener;
    std::shared_ptr<Engine> engine;
    std::shared_ptr<queue::CaptureQueue> queue;
    std::shared_ptr<queue::UploaderHandle> uploads;
    std::shared_ptr<queue::NetworkMonitorHandle> network;
    std::shared_ptr<core::EventSink> events;
    // The release channel ("stable", "beta", "staging"); AppContext's once it is held here.
    std::string channel = "stable";
  };

  explicit Core(Parts parts);

  const std::shared_ptr<state::app_info::AppContext> app;
  const std::shared_ptr<state::preferences::PreferencesStore> preferences;
  const std::shared_ptr<state::preferences::AutostartControl> autostart;
  const std::shared_ptr<state::session::SessionKeychain> keychain;
  const std::shared_ptr<state::session::KeptSession> kept_session;
  const std::shared_ptr<PermissionsProvider> permissions;
  const std::shared_ptr<state::external::ExternalOpener> opener;
  const std::shared_ptr<Engine> engine;
  const std::shared_ptr<queue::CaptureQueue> queue;
  const std::shared_ptr<queue::UploaderHandle> uploads;
  const std::shared_ptr<queue::NetworkMonitorHandle> network;
  const std::shared_ptr<core::EventSink> events;
  const std::string channel;

  // The body of auth_set: checks, then hands the auth to every user of it.
  error::BridgeResult<void> set_auth(CoreAuth auth);
  // The body of auth_clear; a running run goes on.
  void clear_auth();
  std::optional<CoreAuth> current_auth() const;
  std::optional<std::string> current_user_id() const;

  // The body of permissions_get.
  PermissionsReport refresh_permissions();
  // The body of permissions_request.
  error::BridgeResult<PermissionsReport> request_permission(PermissionKind kind);
  // Run when the main window gains the focus.
  void refresh_permissions_on_focus();

  // Before the process ends: stop with quit, wait up to `capture_wait` for a
  // running capture, checkpoint the queue (its failure is the result).
  error::BridgeResult<void> prepare_quit(std::chrono::milliseconds capture_wait = std::chrono::seconds(15));
  // Once after set-up: start on login follows the stored preference.
  void sync_at_launch();

  // The body of tracker_update_settings.
  error::BridgeResult<TrackerSnapshot> update_settings(const TrackerSettings& settings) {
    return core::update_settings(*engine, settings);
  }
  // The body of tracker_start.
  error::BridgeResult<TrackerSnapshot> start_tracking(const StartTrackingRequest& request) {
    return core::start_tracking(*engine, request);
  }

 private:
  mutable std::mutex auth_mutex_;
  std::optional<CoreAuth> auth_;
  std::mutex permissions_mutex_;
  std::optional<PermissionsReport> last_permissions_;
};

// The checks of set_auth, in their order; the first failure is returned.
error::BridgeResult<void> check_auth(const CoreAuth& auth, bool allow_http_localhost);

}  // namespace velmora::core
