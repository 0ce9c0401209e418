// A WebView2 loader over the test doubles: what the real one exports, so a
// program beside it starts with a web view that shows nothing.
#include "fakes/webview2_win32.h"

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return velmora::fakes::webview2::create_environment(browser_folder, user_data_folder, options, done);
}
