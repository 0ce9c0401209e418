#pragma once
// The main window's web view on Windows: a WebView2 controller in the main
// window, serving the app's scheme from the asset source and taking the
// page's calls as web messages, under the same rules as on GTK.
#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/com_win32.h"
#include "framework/webview.h"

namespace velmora::framework::win32 {

// CreateCoreWebView2EnvironmentWithOptions, as the loader exports it.
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                   ICoreWebView2EnvironmentOptions* options,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

struct WebViewError {
  std::string text;  // with the HRESULT
  HRESULT code;
  bool no_runtime;  // the loader or the environment failed: the runtime is missing or unusable
};

// The loader "WebView2Loader.dll" from `folder` only, never the search path.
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
};

class WebView {
 public:
  // Creates the environment and a controller in `parent`, handling this
  // thread's messages until the runtime has answered.
  static util::Result<std::unique_ptr<WebView>, WebViewError> create(HWND parent, const std::filesystem::path& data_folder,
                                                                     CreateEnvironment create_environment,
                                                                     WebViewOptions options);

  // From a created controller; wires the page's rules into it.
  WebView(WebViewOptions options, ComPtr<ICoreWebView2Environment> environment,
          ComPtr<ICoreWebView2Controller> controller);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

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
    EventRegistrationToken resource{}, message{}, popup{}, navigation{}, content{};
  };

  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  void post_to_page(const std::string& text);

  WebViewOptions options_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  Tokens tokens_;
  std::unique_ptr<struct PageState> page_;
  std::shared_ptr<WebView*> alive_;  // replies from other threads find the view through it
};

}  // namespace velmora::framework::win32
