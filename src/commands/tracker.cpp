/*
 * Bodies of the four tracker commands: snapshot and stop call the engine directly, while start and
 * settings updates go through the core's wrappers; json_of turns each result into the command's
 * outcome.
 */
#include "commands/bodies.h"
#include "core/core.h"

namespace velmora::commands::bodies {

Outcome tracker_snapshot(const Context& c) { return json_of(part(part(c.core).engine).snapshot()); }

Outcome tracker_start(const Context& c, const core::StartTrackingRequest& request) {
  return json_of(part(c.core).start_tracking(request));
}

Outcome tracker_stop(const Context& c, core::StopReason reason) {
  return json_of(part(part(c.core).engine).stop(reason));
}

Outcome tracker_update_settings(const Context& c, const core::TrackerSettings& settings) {
  return json_of(part(c.core).update_settings(settings));
}

}  // namespace velmora::commands::bodies
