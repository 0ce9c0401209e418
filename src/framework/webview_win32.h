#pragma once
// The main window's web view on Windows: a WebView2 controller in the main
// window, serving the app's scheme from the asset source and taking the
// page's calls as web messages, under the same rules as on GTK.
#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/com_win32.h"
#include "framework/webview.h"
#include "util/steady_now.h"

namespace velmora::framework::win32 {

// CreateCoreWebView2EnvironmentWithOptions, as the loader exports it.
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                   ICoreWebView2EnvironmentOptions* options,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

struct WebViewError {
  std::string text;  // with the HRESULT
  HRESULT code;
  bool no_runtime;  // the runtime was not found: only installing it helps
};

// Whether the environment's failure says no runtime was found.
bool means_no_runtime(HRESULT code);

// When an unresponsive page counts as stuck. The runtime reports such a page
// every few seconds while it is stuck, and also while the machine is only
// busy: only reports that keep coming for `lasting`, none more than `gap`
// after the one before, say it is stuck.
struct UnresponsivePeriods {
  std::chrono::milliseconds lasting = std::chrono::seconds(60);
  std::chrono::milliseconds gap = std::chrono::seconds(30);  // about twice the runtime's period
};

// Whether an unresponsive page must be loaded again: once per episode of
// reports. Loading it again, or its process ending, ends the episode.
class UnresponsivePage {
 public:
  explicit UnresponsivePage(UnresponsivePeriods periods = {}) : periods_(periods) {}

  // A report at `at`: true once the reports have lasted, which ends the episode.
  bool report(util::SteadyTime at);
  void end();

 private:
  UnresponsivePeriods periods_;
  std::optional<util::SteadyTime> first_, last_;
};

// The loader "WebView2Loader.dll" from `folder` only, never the search path.
// It ships beside the program: a loader that is missing or will not load is
// a damaged install, not a missing runtime.
util::Result<CreateEnvironment, WebViewError> load_loader(const std::filesystem::path& folder);

struct WebViewOptions {
  std::string label;
  AssetSource assets;
  InvokeHandler invoke;
  PermissionCheck permit;
  // Thread-safe, never waits; fails once the run loop has gone.
  std::function<Status(std::function<void()>)> post;
  // Context menu, dev tools, the browser's own keys and the status bar.
  bool browser_tools = false;
  // Past it the runtime's answers to the start (environment, controller,
  // page script) count as a failure: a first start can take seconds.
  std::chrono::milliseconds start_limit = std::chrono::seconds(60);
  // True once the run loop is to end: a start still waiting for the runtime gives up.
  std::function<bool()> give_up;
  UnresponsivePeriods unresponsive;
  util::SteadyNow now = util::steady_now;
  // The browser process has gone and the view with it. Called inside the
  // runtime's event: whatever replaces the view must be posted.
  std::function<void()> on_browser_gone;
};

class WebView {
 public:
  // Creates the environment and a controller in `parent` and adds the page
  // script, handling this thread's messages until the runtime has answered
  // each; the thread must be in a single-threaded apartment.
  static util::Result<std::unique_ptr<WebView>, WebViewError> create(HWND parent, const std::filesystem::path& data_folder,
                                                                     CreateEnvironment create_environment,
                                                                     WebViewOptions options);

  // From a created controller; wires the page's rules into it.
  WebView(WebViewOptions options, ComPtr<ICoreWebView2Environment> environment,
          ComPtr<ICoreWebView2Controller> controller);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Navigates once the page script is in place (at once when it already is).
  void load(const std::string& url);
  // Main thread: delivers the event to each of the page's listeners of it.
  void emit(std::string_view event, std::string_view payload_json);

  // The window's client area, in physical pixels.
  void fit(const RECT& client);
  void set_visible(bool visible);
  void focus();
  void parent_moved();

 private:
  struct Tokens {
    EventRegistrationToken resource{}, message{}, popup{}, navigation{}, content{}, failed{}, menu{};
  };
  enum class Script { Pending, Ready, Failed };

  void apply_settings();
  void add_page_script();
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args);
  void post_to_page(const std::string& text);

  WebViewOptions options_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  ComPtr<ICoreWebView2_11> menus_;  // none on runtimes without the menu event
  Tokens tokens_;
  Script script_ = Script::Pending;
  HRESULT script_error_ = S_OK;
  std::string url_;            // the app's page, shown again after a crash
  bool navigate_when_ready_ = false;
  std::unique_ptr<struct PageState> page_;
  UnresponsivePage unresponsive_;
  std::shared_ptr<WebView*> alive_;  // replies from other threads find the view through it
};

}  // namespace velmora::framework::win32
