// A WebView2 loader over the test doubles: what the real one exports, so a
// program beside it starts with a web view that shows nothing.
// VELMORA_TEST_WEBVIEW2_FAIL (an HRESULT in hex) makes environment creation
// fail with it; tests in the same process reach the doubles through the
// loader's extra functions.
#include <cstddef>
#include <cwchar>

#include "fakes/webview2_win32.h"

namespace wv2 = velmora::fakes::webview2;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  wchar_t fail[32] = {};
  if (GetEnvironmentVariableW(L"VELMORA_TEST_WEBVIEW2_FAIL", fail, 32) > 0) {
    wv2::runtime().fail = static_cast<HRESULT>(std::wcstoul(fail, nullptr, 16));
  }
  return wv2::create_environment(browser_folder, user_data_folder, options, done);
}

extern "C" __declspec(dllexport) wv2::Runtime* VelmoraFakeRuntime() { return &wv2::runtime(); }
extern "C" __declspec(dllexport) long VelmoraFakeLiveObjects() { return wv2::live_objects(); }
extern "C" __declspec(dllexport) std::size_t VelmoraFakeUnmodelledCalls() { return wv2::unmodelled_calls().size(); }
