/*
 * Resolves the per-user folders on Windows from the shell's known folders. Data and configuration
 * share the roaming folder, while local data and logs use the local one. Each identifier is
 * converted from UTF-8 to UTF-16 before it joins the path, so non-ASCII names keep their
 * characters.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "framework/paths.h"
#include "util/unicode.h"

namespace velmora::framework::paths {
namespace {

Folder known_folder(REFKNOWNFOLDERID id, std::string_view name) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  if (FAILED(hr)) {
    // The shell may allocate the buffer even on failure, so it is freed here too; CoTaskMemFree
    // accepts null.
    CoTaskMemFree(raw);
    return util::Err{fmt::format("the {} folder is unavailable (HRESULT 0x{:08x})", name, static_cast<unsigned>(hr))};
  }
  // The text is copied into the path before the buffer is freed.
  std::filesystem::path path(raw);
  CoTaskMemFree(raw);
  return path;
}

}  // namespace

Folder app_data_dir(std::string_view identifier) {
  auto base = known_folder(FOLDERID_RoamingAppData, "roaming application data");
  if (!base) return base;
  return *base / std::filesystem::path(util::utf8_to_utf16(identifier));
}

Folder app_config_dir(std::string_view identifier) { return app_data_dir(identifier); }

Folder app_local_data_dir(std::string_view identifier) {
  auto base = known_folder(FOLDERID_LocalAppData, "local application data");
  if (!base) return base;
  return *base / std::filesystem::path(util::utf8_to_utf16(identifier));
}

// Logs live under the local folder, as <LocalAppData>\<identifier>\logs, not the roaming one.
Folder app_log_dir(std::string_view identifier) {
  auto base = app_local_data_dir(identifier);
  if (!base) return base;
  return *base / "logs";
}

}  // namespace velmora::framework::paths
