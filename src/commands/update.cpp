#include "commands/bodies.h"
#include "core/core.h"
#include "shell/update_service.h"
#include "util/json.h"

namespace velmora::commands::bodies {
namespace {

// Until an updater is wired in, both commands fail the way a broken updater would.
Outcome no_updater() {
  return failure(error::BridgeError::make(error::ErrorCode::UpdateFailed, "the update failed"));
}

}  // namespace

Outcome update_check(const Context& c) {
  auto& core = part(c.core);
  if (!c.updates) return no_updater();
  auto result = c.updates->check(core);
  if (!result) return failure(std::move(result).error());
  return error::BridgeResult<util::ordered_json>(std::move(result).value());
}

Outcome update_install(const Context& c) {
  auto& core = part(c.core);
  if (!c.updates) return no_updater();
  // Returns only when the install failed; on success the program restarts.
  return failure(c.updates->install(core));
}

}  // namespace velmora::commands::bodies
