#pragma once
// Test doubles of the WebView2 runtime: environment, controller, view and
// the event arguments, built on the SDK's own interfaces. Each records what
// the host did to it; the methods the host never calls answer E_NOTIMPL.
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/com_win32.h"
#include "webview2_stubs.h"

namespace velmora::fakes::webview2 {

// Reference counting and QueryInterface for one double: IUnknown and the
// listed interfaces answer with this object.
template <class I, const IID&... Iids>
class Object : public framework::win32::RefCounted<Stub<I>> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return framework::win32::query_as<I, Iids...>(this, iid, out);
  }
};

// An owned reference, released at the end.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* raw) : p(raw) {}
  Ref(Ref&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    std::swap(p, other.p);
    return *this;
  }
  ~Ref() {
    if (p) p->Release();
  }
  void hold(T* raw) {
    if (raw) raw->AddRef();
    if (p) p->Release();
    p = raw;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Everything the host did to one runtime, and the handlers it registered.
struct Record {
  // Environment options as the host gave them.
  std::wstring data_folder;
  std::wstring target_version;
  std::wstring scheme;
  BOOL scheme_secure = FALSE;
  BOOL scheme_authority = FALSE;
  HWND parent = nullptr;

  // Settings; -1 while never set.
  int context_menus = -1, dev_tools = -1, status_bar = -1, accelerator_keys = -1;

  std::vector<std::wstring> scripts;
  std::vector<std::wstring> filters;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> posted;  // PostWebMessageAsString
  std::optional<RECT> bounds;
  std::optional<bool> visible;
  int focus_moves = 0;
  int parent_moves = 0;
  bool closed = false;

  Ref<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
  Ref<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  Ref<ICoreWebView2NewWindowRequestedEventHandler> on_popup;
  Ref<ICoreWebView2NavigationStartingEventHandler> on_navigation;
  Ref<ICoreWebView2ContentLoadingEventHandler> on_content;
};

// An answer the host built for a resource request.
struct Response {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

// The runtime the doubles make: its environment answers with one controller.
// `fail` makes environment creation report that HRESULT instead.
struct Runtime {
  std::shared_ptr<Record> record = std::make_shared<Record>();
  HRESULT fail = S_OK;
  HRESULT fail_controller = S_OK;
};

// The loader's function over a runtime of doubles (process-wide: the loader's is too).
Runtime& runtime();
HRESULT STDAPICALLTYPE create_environment(PCWSTR browser_folder, PCWSTR user_data_folder,
                                          ICoreWebView2EnvironmentOptions* options,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// A controller and environment with a record, without the loader's steps.
struct Created {
  ICoreWebView2Environment* environment;  // one reference each, for the caller
  ICoreWebView2Controller* controller;
};
Created make_view(std::shared_ptr<Record> record);

// The event arguments, as the runtime would hand them to the host.
struct ResourceRequest {
  Ref<ICoreWebView2WebResourceRequestedEventArgs> args;
  std::shared_ptr<std::optional<Response>> response;  // what the host put
};
ResourceRequest resource_request(const std::wstring& uri);

// `text` none: a message that is JSON but not a string.
Ref<ICoreWebView2WebMessageReceivedEventArgs> web_message(const std::wstring& source,
                                                         std::optional<std::wstring> text);

struct Flagged {
  std::shared_ptr<BOOL> flag;  // Handled or Cancel, as the host set it
};
std::pair<Ref<ICoreWebView2NewWindowRequestedEventArgs>, Flagged> new_window(const std::wstring& uri);
std::pair<Ref<ICoreWebView2NavigationStartingEventArgs>, Flagged> navigation(const std::wstring& uri);
Ref<ICoreWebView2ContentLoadingEventArgs> content_loading();

}  // namespace velmora::fakes::webview2
