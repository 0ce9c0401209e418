#pragma once
// Test doubles of the WebView2 runtime: environment, controller, view and
// the event arguments, built on the SDK's own interfaces. Each records what
// the host did to it; the methods the host never calls answer E_NOTIMPL.
// They keep the runtime's documented rules that wine does not: environment
// creation needs a single-threaded apartment on the calling thread, and
// completion handlers run later, from the thread's message queue, never
// inside the call that was given them. Every registration of every event
// has a token of its own, so a removal with another's token is refused.
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <cstdint>
#include <functional>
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

// A handler the host registered, and the token it was given for it.
template <class H>
struct Handler {
  Ref<H> ref;
  std::int64_t token = 0;
  H* operator->() const { return ref.p; }
  explicit operator bool() const { return static_cast<bool>(ref); }
};

// One navigation, and whether the navigating view's own page script was
// ready (its completion handler had run) when it started.
struct Navigation {
  std::wstring uri;
  bool script_ready;
  int view = 0;  // which view of the record navigated, counted from 1
};

// Everything the host did to one runtime, and the handlers it registered.
struct Record {
  // Environment options as the host gave them.
  std::wstring data_folder;
  std::wstring target_version;
  std::wstring scheme;
  BOOL scheme_secure = FALSE;
  BOOL scheme_authority = FALSE;
  std::vector<std::wstring> allowed_origins;
  std::vector<std::wstring> overrides_seen;  // WEBVIEW2_* variables set when the environment was created
  HWND parent = nullptr;
  int environments = 0;  // created
  int views = 0;         // created

  // Settings; -1 while never set.
  int context_menus = -1, dev_tools = -1, status_bar = -1, accelerator_keys = -1, zoom_control = -1, pinch_zoom = -1;

  std::vector<std::wstring> scripts;
  int scripts_ready = 0;  // completion handlers run with success, over every view
  std::vector<std::wstring> filters;
  std::vector<Navigation> navigations;
  std::vector<std::wstring> posted;  // PostWebMessageAsString
  std::optional<RECT> bounds;
  std::optional<bool> visible;
  int focus_moves = 0;
  int parent_moves = 0;
  bool closed = false;
  int bad_removals = 0;  // remove_* with a token that was not the handler's

  Handler<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
  Handler<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  Handler<ICoreWebView2NewWindowRequestedEventHandler> on_popup;
  Handler<ICoreWebView2NavigationStartingEventHandler> on_navigation;
  Handler<ICoreWebView2ContentLoadingEventHandler> on_content;
  Handler<ICoreWebView2ProcessFailedEventHandler> on_failed;
  Handler<ICoreWebView2ContextMenuRequestedEventHandler> on_menu;

  // The registered handlers still held: none once the host let its view go.
  int handlers() const {
    return static_cast<bool>(on_resource) + static_cast<bool>(on_message) + static_cast<bool>(on_popup) +
           static_cast<bool>(on_navigation) + static_cast<bool>(on_content) + static_cast<bool>(on_failed) +
           static_cast<bool>(on_menu);
  }
};

// An answer the host built for a resource request.
struct Response {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

// What the runtime the doubles make is like, and how it fails.
struct Runtime {
  std::shared_ptr<Record> record = std::make_shared<Record>();
  HRESULT fail = S_OK;             // environment creation answers this
  HRESULT fail_controller = S_OK;  // controller creation answers this
  HRESULT fail_script = S_OK;      // the page script's completion answers this
  bool never_answers = false;      // environment creation is taken and never answered
  bool menu_event = true;          // ICoreWebView2_11 (ContextMenuRequested)
  bool pinch_setting = true;       // ICoreWebView2Settings5 (IsPinchZoomEnabled)
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> unanswered;
};

// The loader's function over a runtime of doubles (process-wide: the loader's is too).
Runtime& runtime();
HRESULT STDAPICALLTYPE create_environment(PCWSTR browser_folder, PCWSTR user_data_folder,
                                          ICoreWebView2EnvironmentOptions* options,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// Runs the completion handlers waiting in this thread's message queue, and
// those they post in turn; how many ran.
int run_pending();

// The doubles and the host's COM objects alive in this module.
long live_objects();

// A controller and environment with a record, without the loader's steps;
// `runtime` says which interfaces they have.
struct Created {
  ICoreWebView2Environment* environment;  // one reference each, for the caller
  ICoreWebView2Controller* controller;
};
Created make_view(std::shared_ptr<Record> record, const Runtime& runtime = Runtime{});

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
Ref<ICoreWebView2ProcessFailedEventArgs> process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// A context menu about to show: its entries by name, as the host left them.
struct Menu {
  Ref<ICoreWebView2ContextMenuRequestedEventArgs> args;
  std::shared_ptr<std::vector<std::wstring>> entries;
  Flagged handled;
};
Menu context_menu(bool editable, std::vector<std::wstring> entries);

}  // namespace velmora::fakes::webview2
