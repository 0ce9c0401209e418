#pragma once
// Which program this is and where it runs: the answer of app_info, computed
// once per process. Also the release-channel rule and the install id.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "util/json_fwd.h"

namespace velmora::state::app_info {

struct AppInfo {
  std::string version;
  std::string platform;  // "WINDOWS", "LINUX"
  std::string os_version;
  std::string hostname;
  std::string install_id;
  std::string arch;
  std::string channel;
  std::optional<std::string> api_origin_override;

  bool operator==(const AppInfo&) const = default;
};

util::ordered_json to_json(const AppInfo& info);

// The first field of Core, filled once by set-up.
struct AppContext {
  std::string version;
  std::filesystem::path data_folder;
  std::string channel;
  std::optional<std::string> api_origin_override;  // VELMORA_API_URL as read at set-up

  std::mutex cache_mutex;
  std::optional<AppInfo> cache;
};

// The body of app_info: the cached record, or computed and cached.
error::BridgeResult<AppInfo> collect_app_info(AppContext& context);

bool is_prerelease_channel(std::string_view channel);
// Whether the upload worker and the diagnostics sender may talk plain http to
// localhost (the development web service): staging builds only, as beta
// builds reach real users.
bool allows_local_http(std::string_view channel);

// Every run of white space and control characters becomes one space, the
// ends are trimmed, and the text is cut to max_chars characters.
std::string normalize_text(std::string_view text, std::size_t max_chars);

// The origin VELMORA_API_URL names, when the channel honours it and it is a
// bare http(s) origin; otherwise none (with a warning when it was refused).
std::optional<std::string> api_origin_override(std::string_view channel, const std::optional<std::string>& value);

// Windows' version text from the registry values of CurrentVersion.
struct WindowsVersionValues {
  std::optional<std::uint32_t> major;          // CurrentMajorVersionNumber
  std::optional<std::string> build;            // CurrentBuildNumber
  std::optional<std::string> display_version;  // DisplayVersion
  std::optional<std::string> release_id;       // ReleaseId
};
std::string windows_version_text(const WindowsVersionValues& values);

// The PRETTY_NAME of an os-release file, else "Linux".
std::string linux_version_text(std::string_view os_release);

// "install-id": read when valid, else a new id made and written.
bool is_valid_install_id(std::string_view trimmed);
std::string encode_install_id(const std::uint8_t (&bytes)[16]);

// Platform facts, one implementation per platform.
namespace platform {
std::string name();  // "WINDOWS" or "LINUX"
std::string os_version();
std::string host_name();  // raw; normalised by the caller
bool random_bytes(std::uint8_t* out, std::size_t n);
}  // namespace platform

}  // namespace velmora::state::app_info
