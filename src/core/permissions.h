#pragma once
// Which operating-system permissions tracking needs, and whether it may run.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "util/decoded.h"
#include "util/json_fwd.h"

namespace velmora::core {

enum class Platform : std::uint8_t { Windows, Macos, Linux };
enum class DisplayServer : std::uint8_t { X11, Wayland };
enum class PermissionKind : std::uint8_t { ScreenRecording, Accessibility, InputMonitoring };
enum class PermissionState : std::uint8_t { Granted, Denied, NotDetermined, Unsupported };
enum class PlatformLimitation : std::uint8_t { InputCounts, ActiveWindow, ScreenshotPortal };

// Wire words: "WINDOWS", "x11", "screen-recording", "not-determined", "input-counts", ...
std::string_view wire_word(Platform v);
std::string_view wire_word(DisplayServer v);
std::string_view wire_word(PermissionKind v);
std::string_view wire_word(PermissionState v);
std::string_view wire_word(PlatformLimitation v);

struct PermissionItem {
  PermissionKind kind = PermissionKind::ScreenRecording;
  PermissionState state = PermissionState::Granted;
  bool required = false;

  bool operator==(const PermissionItem&) const = default;
};

struct PermissionsReport {
  Platform platform = Platform::Windows;
  std::optional<DisplayServer> display_server;
  std::vector<PermissionItem> items;
  std::vector<PlatformLimitation> limitations;
  bool ready = true;
  bool restart_required = false;

  bool operator==(const PermissionsReport&) const = default;
};

// {"platform", "displayServer", "items", "limitations", "ready", "restartRequired"}
util::ordered_json to_json(const PermissionsReport& report);

class PermissionsProvider {
 public:
  virtual ~PermissionsProvider() = default;
  virtual PermissionsReport status() = 0;
  virtual error::BridgeResult<PermissionsReport> request(PermissionKind kind) = 0;
  virtual error::BridgeResult<void> open_settings(PermissionKind kind) = 0;
};

inline constexpr std::string_view kMacosOnly = "permissions are macOS only";

// Windows asks for nothing: always ready, and nothing to request.
class WindowsPermissions : public PermissionsProvider {
 public:
  PermissionsReport status() override;
  error::BridgeResult<PermissionsReport> request(PermissionKind kind) override;
  error::BridgeResult<void> open_settings(PermissionKind kind) override;
};

// A Linux desktop session as its environment describes it.
struct LinuxSession {
  std::optional<std::string_view> session_type;     // XDG_SESSION_TYPE
  std::optional<std::string_view> wayland_display;  // WAYLAND_DISPLAY
  std::optional<std::string_view> display;          // DISPLAY
};

std::optional<DisplayServer> display_server_of(const LinuxSession& session);
// X11: ready, nothing missing; Wayland: ready, with what the session cannot give.
PermissionsReport linux_report(const LinuxSession& session);

// The provider of the platform this program was built for.
std::shared_ptr<PermissionsProvider> platform_permissions();

// Reads the record as the web application sends it, with the decoder messages.
util::decode::Decoded<PermissionKind> decode_permission_kind(const util::json& value);

}  // namespace velmora::core
