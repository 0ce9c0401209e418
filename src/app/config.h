#pragma once
// What the program knows about itself, compiled in: identity, the one window,
// the content security policy, the package information and the default
// window icon. Nothing is read from a configuration file.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/icon.h"
#include "framework/assets.h"
#include "util/semver.h"

namespace velmora::app::config {

// A window the framework creates at start; sizes in logical pixels. Settings
// not listed keep the framework's defaults.
struct WindowConfig {
  std::string_view label;
  std::string_view url;  // an asset of the embedded web application
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;  // no maximum size
  int min_height = 0;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool fullscreen = false;
  bool maximized = false;
};

struct Config {
  std::string_view identifier;    // per-user folders and the credential-store service
  std::string_view product_name;  // window title, package name, start-on-login entry
  std::string_view version;
  std::span<const WindowConfig> windows;
  // Documents get it with the script hashes added to "script-src".
  std::string_view content_security_policy;
  // Directives served exactly as configured, never extended.
  std::span<const std::string_view> policy_exemptions;
};

struct PackageInfo {
  std::string name;
  util::semver::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

const Config& config();

// The window with this label, or null.
const WindowConfig* window(const Config& c, std::string_view label);

PackageInfo package_info(const Config& c);

// Everything the framework is given when the application is built; the
// command-permission authority joins it at set-up.
struct Context {
  const Config* config;
  PackageInfo package;
  std::optional<Icon> default_window_icon;
  const framework::assets::Table* assets;
};

// Built once, on the thread that start-up gives it.
Context generated_context(const framework::assets::Table& assets);

}  // namespace velmora::app::config
