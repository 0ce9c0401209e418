#include "commands/bodies.h"
#include "core/core.h"
#include "state/app_info.h"

namespace velmora::commands::bodies {

Outcome app_info(const Context& c) { return json_of(state::app_info::collect_app_info(part(part(c.core).app))); }

Outcome session_load(const Context& c) {
  auto& core = part(c.core);
  auto loaded = state::session::load_kept_session(part(core.kept_session), part(core.keychain));
  if (!loaded) return failure(std::move(loaded).error());
  if (!loaded.value()) return null_answer();
  return json_of(*loaded.value());
}

Outcome session_save(const Context& c, const state::session::StoredSession& session, bool persist) {
  auto& core = part(c.core);
  return done_or(state::session::save_kept_session(part(core.kept_session), part(core.keychain), session, persist));
}

Outcome session_clear(const Context& c) {
  auto& core = part(c.core);
  state::session::clear_kept_session(part(core.kept_session), part(core.keychain));
  return null_answer();
}

Outcome auth_set(const Context& c, const core::CoreAuth& auth) { return done_or(part(c.core).set_auth(auth)); }

Outcome auth_clear(const Context& c) {
  part(c.core).clear_auth();
  return null_answer();
}

}  // namespace velmora::commands::bodies
