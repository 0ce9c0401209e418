#include "commands/bodies.h"
#include "core/core.h"
#include "shell/quit.h"
#include "shell/window.h"
#include "state/external.h"

namespace velmora::commands::bodies {

Outcome window_show(const Context& c) { return done_or(shell::show_main_window(part(c.app))); }

Outcome window_hide(const Context& c) { return done_or(shell::hide_main_window(part(c.app))); }

Outcome app_quit(const Context& c) {
  // Ends the process (or has the event loop end it): nobody is left to answer.
  shell::quit(part(c.quit));
  return std::nullopt;
}

Outcome open_external(const Context& c, const std::string& url) {
  auto& core = part(c.core);
  return done_or(state::external::open_external_url(part(core.opener), core.channel, url));
}

}  // namespace velmora::commands::bodies
