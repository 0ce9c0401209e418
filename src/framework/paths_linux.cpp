/*
 * Resolves the per-user folders on Linux from XDG_DATA_HOME and XDG_CONFIG_HOME, falling back to
 * .local/share and .config under HOME through xdg_base. Each public function appends the
 * identifier and passes a base error through unchanged. Logs go to <data>/<identifier>/logs, and
 * local data is the same folder as data.
 */
#include <cstdlib>

#include "framework/paths.h"

namespace velmora::framework::paths {
namespace {

// An unset variable gives nullopt, but a set and empty one gives an empty string, which xdg_base
// also rejects.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

Folder data_home() { return xdg_base("XDG_DATA_HOME", variable("XDG_DATA_HOME"), variable("HOME"), ".local/share"); }

}  // namespace

Folder app_data_dir(std::string_view identifier) {
  auto base = data_home();
  // The error text is returned as it is, without the identifier.
  if (!base) return base;
  return *base / std::string(identifier);
}

Folder app_config_dir(std::string_view identifier) {
  auto base = xdg_base("XDG_CONFIG_HOME", variable("XDG_CONFIG_HOME"), variable("HOME"), ".config");
  if (!base) return base;
  return *base / std::string(identifier);
}

// Linux has no separate local data: the logs sit with the data.
Folder app_log_dir(std::string_view identifier) {
  auto base = data_home();
  if (!base) return base;
  return *base / std::string(identifier) / "logs";
}

Folder app_local_data_dir(std::string_view identifier) { return app_data_dir(identifier); }

}  // namespace velmora::framework::paths
