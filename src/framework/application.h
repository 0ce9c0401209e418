#pragma once
// Building and running the desktop application: one main window with its
// web view, the run loop and its exit requests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/ipc.h"
#include "framework/webview.h"
#include "util/steady_now.h"

namespace velmora::framework {

// 8-bit RGBA, rows from the top.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowConfig {
  std::string label = "main";
  std::string title = "Velmora";
  int width = 460;  // logical pixels, the web view's area
  int height = 650;
  int min_width = 460;
  int min_height = 480;
  bool center = true;
  bool resizable = true;
  bool visible = true;
  std::string url = "velmora://localhost/";
  std::optional<WindowIcon> icon;  // none keeps the desktop's default
};

struct StartError;

struct AppConfig {
  std::string identifier;  // names the web view's own data folder; empty: the runtime's default
  WindowConfig window;
  AssetSource assets;        // pages of the app's origin
  InvokeHandler invoke;      // every call but the event component's
  PermissionCheck permit;    // asked before the event component's calls
  RunEventHandler on_run;    // exit requests and the final exit
  // The web view can be driven by WebKitWebDriver; otherwise no inspector
  // server is ever opened.
  bool automation = false;
  // Pre-release builds keep the web view's browser tools: its whole default
  // context menu (reload, back) and, on Windows, developer tools, browser keys
  // and status bar. Stable ones offer only the editing entries of text fields.
  bool browser_tools = false;
  std::vector<std::string> args;  // the command line, for a restart
  // Runs after the final exit event, just before a restart starts the new
  // program: what the new one must find free (the single-instance lock) is released here.
  std::function<void()> before_restart;
  // The window's web view was lost and could not be made again (Windows: its
  // browser process ended): told here on the main thread, then the run loop
  // is asked to end with code 1.
  std::function<void(const StartError&)> on_window_lost;
  // Windows: a lost view is made again, unless the view made again last time
  // was lost within this time.
  std::chrono::milliseconds view_rebuild_spacing = std::chrono::minutes(5);
  util::SteadyNow now = util::steady_now;
};

class Application : public AppHandle {
 public:
  // Runs the event loop until an exit request goes through; its exit code.
  virtual int run() = 0;
};

// Why the application could not be built.
struct StartError {
  std::string text;
  // The web view's runtime is not installed: only the user can fix that.
  bool no_web_runtime = false;
};
std::ostream& operator<<(std::ostream& out, const StartError& error);

// Creates the application and its main window; call on the thread that will run it.
util::Result<std::shared_ptr<Application>, StartError> create_application(AppConfig config);

// Whether the command line asks for automation mode, refused outside the staging channel.
util::Result<bool, std::string> automation_requested(const std::vector<std::string>& args, std::string_view channel);

}  // namespace velmora::framework
