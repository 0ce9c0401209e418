#include "state/autostart.h"

#include "diag/log.h"

namespace velmora::state::preferences {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::state::preferences";

}  // namespace

error::BridgeResult<void> AutostartPlugin::set_enabled(bool enabled) {
  auto manager = lookup_ ? lookup_() : nullptr;
  if (!manager) return error::fail(error::ErrorCode::Internal, "start on login is not available");
  auto done = enabled ? manager->enable() : manager->disable();
  if (!done) {
    diag::warn(kTarget, "could not change start on login", {{"error", done.error()}, {"enabled", enabled}});
    return error::fail(error::ErrorCode::Internal, "could not change start on login");
  }
  return {};
}

std::optional<bool> AutostartPlugin::is_enabled() {
  auto manager = lookup_ ? lookup_() : nullptr;
  if (!manager) return std::nullopt;
  auto state = manager->is_enabled();
  if (!state) return std::nullopt;
  return *state;
}

std::string desktop_exec_value(const std::string& executable) {
  // Inside the quotes ", `, $ and \ are escaped for the Exec field; "%" is a
  // field code; then the whole value is escaped once more as a string value.
  std::string quoted = "\"";
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

}  // namespace velmora::state::preferences
