#include "commands/bodies.h"
#include "core/core.h"

namespace velmora::commands::bodies {

Outcome permissions_get(const Context& c) { return json_of(part(c.core).refresh_permissions()); }

Outcome permissions_request(const Context& c, core::PermissionKind kind) {
  return json_of(part(c.core).request_permission(kind));
}

Outcome permissions_open_settings(const Context& c, core::PermissionKind kind) {
  return done_or(part(part(c.core).permissions).open_settings(kind));
}

}  // namespace velmora::commands::bodies
