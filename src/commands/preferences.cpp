#include "commands/bodies.h"
#include "core/core.h"

namespace velmora::commands::bodies {

Outcome preferences_get(const Context& c) {
  return json_of(state::preferences::current(part(part(c.core).preferences)));
}

Outcome preferences_update(const Context& c, const state::preferences::PreferencesPatch& patch) {
  auto& core = part(c.core);
  return json_of(state::preferences::save_preferences(part(core.preferences), part(core.autostart),
                                                      part(core.events), patch));
}

}  // namespace velmora::commands::bodies
