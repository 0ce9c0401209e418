#pragma once
// The per-user folders of an application identifier: its data, its
// configuration and its logs. Linux follows the XDG base directories;
// Windows uses the roaming and local application-data known folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmora::framework::paths {

using Folder = util::Result<std::filesystem::path, std::string>;

Folder app_data_dir(std::string_view identifier);
Folder app_config_dir(std::string_view identifier);
Folder app_log_dir(std::string_view identifier);
// Data kept on this machine only (Linux: with the data).
Folder app_local_data_dir(std::string_view identifier);

// An XDG base folder: the variable when it holds an absolute path, else
// `fallback` under an absolute HOME; an error when neither is usable.
Folder xdg_base(std::string_view variable, const std::optional<std::string>& value,
                const std::optional<std::string>& home, std::string_view fallback);

}  // namespace velmora::framework::paths
