/*
 * Implements the core's auth and permission handling. set_auth runs check_auth, then hands the
 * auth in turn to the engine, the network monitor, the core's own copy, diagnostics and the
 * uploader, and finally pushes a queue status event. clear_auth takes the auth back from the same
 * users. The permission methods keep the latest report under their own mutex and pass readiness on
 * to the engine. Each mutex is held only around its field, so no engine or event call runs under
 * it.
 */
#include "core/core.h"

#include "state/app_info.h"

#include <fmt/format.h>

#include "diag/ring.h"
#include "diag/log.h"
#include "util/text.h"
#include "util/json.h"
#include "util/unicode.h"

namespace velmora::core {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::core";

}  // namespace

error::BridgeResult<void> check_auth(const CoreAuth& auth, bool allow_http_localhost) {
  using error::ErrorCode;
  if (util::is_blank(auth.access_token)) return error::fail(ErrorCode::InvalidArgument, "accessToken is required");
  // The ids are only checked for being empty, unlike the token, which must not be blank.
  if (auth.user_id.empty() || auth.organisation_id.empty() || auth.device_id.empty()) {
    return error::fail(ErrorCode::InvalidArgument, "userId, organisationId and deviceId are required");
  }
  // A browser-style parser drops tabs and line breaks; such a URL is refused instead.
  auto trimmed = util::trim_white_space(auth.api_base_url);
  auto url = util::parse_url(trimmed);
  if (!url || util::has_ascii_control(trimmed) || !api_scheme_allowed(*url, allow_http_localhost)) {
    return error::fail(ErrorCode::InvalidArgument,
                       "apiBaseUrl must be an https URL (http://localhost only in beta and staging builds)");
  }
  // The token goes into a request header: a line break there would add headers of its own.
  if (util::has_ascii_control(auth.access_token)) {
    return error::fail(ErrorCode::InvalidArgument, "accessToken must not contain control characters");
  }
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"accessToken", &auth.access_token}, {"apiBaseUrl", &auth.api_base_url}, {"userId", &auth.user_id},
      {"organisationId", &auth.organisation_id}, {"deviceId", &auth.device_id}};
  for (const auto& [name, text] : texts) {
    // Lengths are as count_chars counts them, and apiBaseUrl is measured untrimmed; the first text
    // over the limit is named in the message.
    if (util::count_chars(*text) > kMaxAuthTextChars) {
      return error::fail(ErrorCode::InvalidArgument,
                         fmt::format("{} is longer than {} characters", name, kMaxAuthTextChars));
    }
  }
  return {};
}

Core::Core(Parts p)
    : app(std::move(p.app)),
      preferences(std::move(p.preferences)),
      autostart(std::move(p.autostart)),
      keychain(std::move(p.keychain)),
      kept_session(std::move(p.kept_session)),
      permissions(std::move(p.permissions)),
      opener(std::move(p.opener)),
      engine(std::move(p.engine)),
      queue(std::move(p.queue)),
      uploads(std::move(p.uploads)),
      network(std::move(p.network)),
      events(std::move(p.events)),
      channel(std::move(p.channel)) {}

error::BridgeResult<void> Core::set_auth(CoreAuth auth) {
  // Plain http to localhost passes only on a prerelease channel; a failed check returns before
  // anything is changed.
  if (auto checked = check_auth(auth, state::app_info::is_prerelease_channel(channel)); !checked) return checked;
  // A run of another user stops before anything of the new user is stored.
  engine->set_identity(Identity{auth.user_id, auth.organisation_id});
  network->set_api_origin(auth.api_base_url);
  {
    std::lock_guard lock(auth_mutex_);
    auth_ = auth.clone();
  }
  diag::set_auth(auth.clone());
  // Copied before the auth is moved into the uploader.
  const std::string user_id = auth.user_id;
  uploads->set_auth(std::move(auth));
  auto status = queue->queue_status(user_id);
  // A failed queue status is only logged; the auth stays set and the call still succeeds.
  if (status) {
    events->emit(core::UiEvent{std::move(status).value()});
  } else {
    diag::warn(kTarget, "queue status unavailable after auth_set", {{"code", status.error().code()}});
  }
  return {};
}

void Core::clear_auth() {
  {
    std::lock_guard lock(auth_mutex_);
    auth_.reset();
  }
  diag::set_auth(std::nullopt);
  uploads->set_auth(std::nullopt);
  engine->set_identity(std::nullopt);
}

std::optional<CoreAuth> Core::current_auth() const {
  std::lock_guard lock(auth_mutex_);
  return auth_;
}

std::optional<std::string> Core::current_user_id() const {
  auto auth = current_auth();
  if (!auth) return std::nullopt;
  return auth->user_id;
}

PermissionsReport Core::refresh_permissions() {
  auto report = permissions->status();
  {
    std::lock_guard lock(permissions_mutex_);
    last_permissions_ = report;
  }
  // Called after the lock is released; unlike request_permission, this emits no event.
  engine->apply_permissions(report.ready);
  return report;
}

error::BridgeResult<PermissionsReport> Core::request_permission(PermissionKind kind) {
  auto requested = permissions->request(kind);
  if (!requested) return requested;
  auto report = std::move(requested).value();
  {
    std::lock_guard lock(permissions_mutex_);
    last_permissions_ = report;
  }
  events->emit(core::UiEvent{report});
  engine->apply_permissions(report.ready);
  return report;
}

void Core::refresh_permissions_on_focus() {
  auto report = permissions->status();
  bool changed = false;
  {
    std::lock_guard lock(permissions_mutex_);
    // The first report since launch always counts as a change, so it is emitted and applied; an
    // unchanged report only wakes the network monitor.
    changed = !last_permissions_ || *last_permissions_ != report;
    last_permissions_ = report;
  }
  if (changed) {
    events->emit(core::UiEvent{report});
    engine->apply_permissions(report.ready);
  }
  network->wake();
}

}  // namespace velmora::core
