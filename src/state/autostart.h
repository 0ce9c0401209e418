#pragma once
// Start on login: the control the preferences drive, over the platform's
// start-on-login manager (XDG autostart entry; the Windows Run key).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error/error.h"
#include "util/result.h"

namespace velmora::state::preferences {

class AutostartControl {
 public:
  virtual ~AutostartControl() = default;
  virtual error::BridgeResult<void> set_enabled(bool enabled) = 0;
  // None when the state cannot be told.
  virtual std::optional<bool> is_enabled() = 0;
  virtual error::BridgeResult<void> minimize_to_tray_changed(bool value) = 0;
  virtual error::BridgeResult<void> hide_capture_notifications_changed(bool value) = 0;
};

// The operating system's setting; errors are displayable texts.
class AutostartManager {
 public:
  virtual ~AutostartManager() = default;
  virtual util::Result<void, std::string> enable() = 0;
  virtual util::Result<void, std::string> disable() = 0;
  virtual util::Result<bool, std::string> is_enabled() = 0;
};

// The manager for this platform, starting `executable` without arguments
// under the entry name `app_name`.
std::shared_ptr<AutostartManager> platform_autostart(std::string app_name, std::filesystem::path executable);

// Looks the manager up at every call; none means the start-on-login
// component is not registered.
class AutostartPlugin : public AutostartControl {
 public:
  using Lookup = std::function<std::shared_ptr<AutostartManager>()>;
  explicit AutostartPlugin(Lookup autostart_manager) : lookup_(std::move(autostart_manager)) {}

  error::BridgeResult<void> set_enabled(bool enabled) override;
  std::optional<bool> is_enabled() override;
  error::BridgeResult<void> minimize_to_tray_changed(bool) override { return {}; }
  error::BridgeResult<void> hide_capture_notifications_changed(bool) override { return {}; }

 private:
  Lookup lookup_;
};

// The Exec value of a desktop entry that starts `executable`: quoted and
// escaped as the Desktop Entry format requires.
std::string desktop_exec_value(const std::string& executable);

}  // namespace velmora::state::preferences
