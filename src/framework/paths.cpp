#include "framework/paths.h"

#include <fmt/format.h>

namespace velmora::framework::paths {

Folder xdg_base(std::string_view variable, const std::optional<std::string>& value,
                const std::optional<std::string>& home, std::string_view fallback) {
  // XDG variables holding a relative path are ignored, as the desktop conventions ask.
  if (value && !value->empty() && std::filesystem::path(*value).is_absolute()) return std::filesystem::path(*value);
  if (home && !home->empty() && std::filesystem::path(*home).is_absolute()) {
    return std::filesystem::path(*home) / std::filesystem::path(fallback);
  }
  return util::Err{fmt::format("no usable folder for {}: it is unset or relative, and HOME is not an absolute path",
                               variable)};
}

}  // namespace velmora::framework::paths
