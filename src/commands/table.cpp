/*
 * Builds the fixed list of commands the web application may call and looks commands up by name.
 * Each entry pairs a name with its body and the decoders for its named arguments. The list is
 * built once, on the first call to command_table, and kept for the rest of the program. Two
 * helpers adjust a built command: one clears takes_core for the window and quit commands, the
 * other sets lost_code and lost_message.
 */
#include "commands/table.h"

#include <vector>

#include "commands/arguments.h"
#include "commands/bodies.h"

namespace velmora::commands {
namespace {

namespace decode = util::decode;
namespace b = bodies;

// Commands that act on the desktop around the page take no "core".
Command without_core(Command c) {
  // Returns the changed copy, so it can wrap a make_command call inline. It nests with lost_as in
  // either order, since the two touch different fields.
  c.takes_core = false;
  return c;
}

Command lost_as(Command c, error::ErrorCode code, std::string_view message) {
  c.lost_code = code;
  c.lost_message = message;
  return c;
}

// This order is the order command_table hands out and the order find_command searches; with two
// entries of one name, only the first would ever be found.
std::vector<Command> build() {
  using error::ErrorCode;
  return {
      make_command("app_info", b::app_info),
      make_command("session_load", b::session_load),
      make_command("session_save", b::session_save, arg("session", stored_session), arg("persist", decode::boolean)),
      make_command("session_clear", b::session_clear),
      make_command("auth_set", b::auth_set, arg("auth", core::decode_core_auth)),
      make_command("auth_clear", b::auth_clear),
      make_command("preferences_get", b::preferences_get),
      make_command("preferences_update", b::preferences_update, arg("patch", preferences_patch)),
      make_command("tracker_snapshot", b::tracker_snapshot),
      make_command("tracker_start", b::tracker_start, arg("request", core::decode_start_tracking_request)),
      make_command("tracker_stop", b::tracker_stop, arg("reason", core::decode_stop_reason)),
      make_command("tracker_update_settings", b::tracker_update_settings, arg("settings", core::decode_tracker_settings)),
      make_command("queue_status", b::queue_status),
      make_command("captures_recent", b::captures_recent, arg("query", recent_captures_query)),
      make_command("capture_image", b::capture_image, arg("id", decode::text)),
      make_command("network_status", b::network_status),
      make_command("permissions_get", b::permissions_get),
      make_command("permissions_request", b::permissions_request, arg("kind", core::decode_permission_kind)),
      make_command("permissions_open_settings", b::permissions_open_settings, arg("kind", core::decode_permission_kind)),
      without_core(make_command("window_show", b::window_show)),
      without_core(make_command("window_hide", b::window_hide)),
      lost_as(without_core(make_command("app_quit", b::app_quit)), ErrorCode::Internal, "quit failed"),
      make_command("open_external", b::open_external, arg("url", decode::text)),
      lost_as(make_command("update_check", b::update_check), ErrorCode::UpdateFailed, "the update failed"),
      lost_as(make_command("update_install", b::update_install), ErrorCode::UpdateFailed, "the update failed"),
  };
}

}  // namespace

std::span<const Command> command_table() {
  // A function-local static is initialised once, even with concurrent first callers, and the
  // returned span stays valid until the program ends.
  static const std::vector<Command> table = build();
  return table;
}

const Command* find_command(std::string_view name) {
  // A linear scan of the table; the returned pointer points into the static vector and so stays
  // valid.
  for (const auto& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace velmora::commands
