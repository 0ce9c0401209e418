#include "commands/acl.h"

#include <fmt/format.h>

namespace velmora::commands::acl {

bool allowed(std::string_view command, const framework::Caller& caller) {
  // Only the local context is granted: a page of any other origin, also in
  // the main window, may call nothing.
  if (caller.origin != kAppOrigin) return false;
  for (const auto& grant : kGrants) {
    if (grant.command == command && grant.window == caller.window_label) return true;
  }
  return false;
}

std::string refusal_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

}  // namespace velmora::commands::acl
