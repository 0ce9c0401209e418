#include "framework/webview_win32.h"

#include <shlwapi.h>

#include <chrono>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "diag/log.h"
#include "framework/bridge_relay_win32.js.h"
#include "framework/event_listeners.h"
#include "framework/page_script.js.h"
#include "util/environment_win32.h"
#include "util/wide.h"

namespace velmora::framework::win32 {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::framework";
constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";
constexpr wchar_t kAppFilter[] = L"velmora://localhost/*";

WebViewError failure(std::string_view what, HRESULT code, bool no_runtime) {
  return {fmt::format("{} (HRESULT 0x{:08x})", what, static_cast<std::uint32_t>(code)), code, no_runtime};
}

// A text for the runtime, which frees it with CoTaskMemFree.
LPWSTR co_text(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// A text the runtime handed over, taken and freed.
std::string take_text(LPWSTR text) {
  std::string out = text ? util::from_wide(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

// The app's scheme: secure, with an authority, so the page's origin is
// "velmora://localhost" as on Linux.
class SchemeRegistration final : public RefCounted<ICoreWebView2CustomSchemeRegistration> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return query_as<ICoreWebView2CustomSchemeRegistration, IID_ICoreWebView2CustomSchemeRegistration>(this, iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = co_text(util::to_wide(kAppScheme));
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return yes(value); }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  // Requests that carry an Origin header (module scripts) must come from a listed origin.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    auto** list = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    list[0] = co_text(util::to_wide(kAppOrigin));
    if (!list[0]) {
      CoTaskMemFree(list);
      return E_OUTOFMEMORY;
    }
    *count = 1;
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return yes(value); }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  static HRESULT yes(BOOL* value) {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
};

// What the environment is created with: the browser version this SDK was
// made for and the app's scheme; everything else at its default.
class EnvironmentOptions final
    : public RefCounted<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return RefCounted::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return RefCounted::Release(); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return none(value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return none(value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = co_text(VELMORA_WEBVIEW2_TARGET_VERSION);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** out) override {
    if (!count || !out) return E_POINTER;
    auto** list = static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
    if (!list) return E_OUTOFMEMORY;
    list[0] = new SchemeRegistration();
    *count = 1;
    *out = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  static HRESULT none(LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = nullptr;
    return S_OK;
  }
};

// "Content-Type: ...\r\nName: value" as the runtime takes response headers.
std::wstring header_block(const AssetResponse& answer) {
  std::string block;
  if (!answer.content_type.empty()) block = "Content-Type: " + answer.content_type;
  for (const auto& [name, value] : answer.headers) {
    if (!block.empty()) block += "\r\n";
    block += name + ": " + value;
  }
  return util::to_wide(block);
}

std::wstring_view reason_of(int status) { return status == 200 ? L"OK" : status == 404 ? L"Not Found" : L""; }

using Clock = std::chrono::steady_clock;

// Handles this thread's messages (the runtime answers through them) until
// `done` holds: E_ABORT once the loop was asked to quit or `give_up` holds,
// ERROR_TIMEOUT past the deadline.
HRESULT pump_until(const std::function<bool()>& done, const std::function<bool()>& give_up, Clock::time_point deadline) {
  while (!done()) {
    // An exit asked for while the runtime is awaited comes through these very
    // messages: it must not wait for the runtime's answer or the deadline.
    if (give_up && give_up()) return E_ABORT;
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the run loop to see
        return E_ABORT;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      continue;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return S_OK;
}

WebViewError not_answered(std::string_view what, HRESULT why) {
  return failure(why == E_ABORT ? fmt::format("{}: the program was asked to end", what)
                                : fmt::format("{}: the WebView2 runtime did not answer in time", what),
                 why, false);
}

// What a failed process of the runtime means for the page.
enum class Recovery { None, LoadPage, LoadPageIfStuck, NewView };
struct ProcessFailure {
  std::string_view kind;
  Recovery recovery;
};
ProcessFailure process_failure(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return {"browser process exited", Recovery::NewView};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return {"render process exited", Recovery::LoadPage};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return {"render process unresponsive", Recovery::LoadPageIfStuck};
    // The runtime starts these again by itself; the page is untouched.
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
      return {"frame render process exited", Recovery::None};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
      return {"gpu process exited", Recovery::None};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
      return {"utility process exited", Recovery::None};
    default:
      return {"other process exited", Recovery::None};
  }
}

// The runtime takes another browser, data folder, channel, arguments (a
// debugging port among them) or a paused page from variables named
// "WEBVIEW2_...", and the documented list grows: a stable build removes every
// one before the environment is created.
void remove_runtime_overrides() {
  for (const auto& name : util::environment_names_with_prefix(L"WEBVIEW2_")) SetEnvironmentVariableW(name.c_str(), nullptr);
}

// A stable build's menu offers only a text field's editing entries.
bool is_editing_entry(std::string_view name) {
  return name == "cut" || name == "copy" || name == "paste" || name == "selectAll";
}

}  // namespace

bool UnresponsivePage::report(util::SteadyTime at) {
  if (!last_ || at - *last_ > periods_.gap) first_ = at;
  last_ = at;
  if (at - *first_ < periods_.lasting) return false;
  end();
  return true;
}

void UnresponsivePage::end() {
  first_.reset();
  last_.reset();
}

// A runtime that was never installed, or was uninstalled.
bool means_no_runtime(HRESULT code) {
  return code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || code == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
}

// One page at a time: its listeners, and which document replies belong to.
struct PageState {
  EventListeners listeners;
  std::uint64_t document = 0;  // counts top-level documents
};

util::Result<CreateEnvironment, WebViewError> load_loader(const std::filesystem::path& folder) {
  const std::wstring path = (folder / kLoaderName).wstring();
  // The full path and no search: a loader planted elsewhere on the path is never taken.
  HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) return util::Err{failure("the WebView2 loader could not be loaded", HRESULT_FROM_WIN32(GetLastError()), false)};
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) {
    return util::Err{failure("the WebView2 loader has no environment function", HRESULT_FROM_WIN32(GetLastError()), false)};
  }
  return create;
}

util::Result<std::unique_ptr<WebView>, WebViewError> WebView::create(HWND parent, const std::filesystem::path& data_folder,
                                                                    CreateEnvironment create_environment,
                                                                    WebViewOptions options) {
  const auto deadline = Clock::now() + options.start_limit;
  // Shared with the callbacks: the runtime may answer after this returns.
  struct Creation {
    bool done = false;
    bool abandoned = false;
    std::optional<WebViewError> error;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
  };
  auto state = std::make_shared<Creation>();
  auto on_controller = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [state](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        if (state->abandoned) {
          if (controller) controller->Close();  // too late: nobody will show it
        } else if (FAILED(result) || !controller) {
          state->error = failure("the WebView2 controller could not be created", FAILED(result) ? result : E_POINTER, false);
        } else {
          state->controller = ComPtr<ICoreWebView2Controller>::share(controller);
        }
        state->done = true;
        return S_OK;
      });
  auto on_environment = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [state, parent, on_controller](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        if (state->abandoned) return S_OK;
        if (FAILED(result) || !environment) {
          const HRESULT code = FAILED(result) ? result : E_POINTER;
          state->error = failure("the WebView2 environment could not be created", code, means_no_runtime(code));
          state->done = true;
          return S_OK;
        }
        state->environment = ComPtr<ICoreWebView2Environment>::share(environment);
        if (HRESULT started = environment->CreateCoreWebView2Controller(parent, on_controller.get()); FAILED(started)) {
          state->error = failure("the WebView2 controller could not be created", started, false);
          state->done = true;
        }
        return S_OK;
      });

  if (!options.browser_tools) remove_runtime_overrides();
  auto environment_options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
  const std::wstring folder = data_folder.wstring();
  HRESULT started = create_environment(nullptr, folder.empty() ? nullptr : folder.c_str(), environment_options.get(),
                                       on_environment.get());
  if (FAILED(started)) {
    return util::Err{failure("the WebView2 environment could not be created", started, means_no_runtime(started))};
  }
  if (HRESULT waited = pump_until([&] { return state->done; }, options.give_up, deadline); FAILED(waited)) {
    state->abandoned = true;
    return util::Err{not_answered("the WebView2 controller was not created", waited)};
  }
  if (state->error) return util::Err{*state->error};

  // The page script must be in place before the first document, or that
  // document would start without its bridge.
  auto view = std::make_unique<WebView>(std::move(options), state->environment, state->controller);
  const auto script_done = [&] { return view->script_ != Script::Pending; };
  if (HRESULT waited = pump_until(script_done, view->options_.give_up, deadline); FAILED(waited)) {
    return util::Err{not_answered("the page script was not added", waited)};
  }
  if (view->script_ == Script::Failed) {
    return util::Err{failure("the page script could not be added", view->script_error_, false)};
  }
  return view;
}

WebView::WebView(WebViewOptions options, ComPtr<ICoreWebView2Environment> environment,
                 ComPtr<ICoreWebView2Controller> controller)
    : options_(std::move(options)),
      environment_(std::move(environment)),
      controller_(std::move(controller)),
      unresponsive_(options_.unresponsive),
      alive_(std::make_shared<WebView*>(this)) {
  page_ = std::make_unique<PageState>(
      PageState{EventListeners(options_.label, [this](const std::string& text) { post_to_page(text); })});
  controller_->get_CoreWebView2(view_.put());
  if (!view_) {
    script_ = Script::Failed;
    script_error_ = E_POINTER;
    return;
  }
  menus_ = view_.query<ICoreWebView2_11>(IID_ICoreWebView2_11);
  apply_settings();
  add_page_script();
  view_->AddWebResourceRequestedFilter(kAppFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_resource(args); })
          .get(),
      &tokens_.resource);
  view_->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_message(args); })
          .get(),
      &tokens_.message);
  // Handled without a window of its own: window.open gives null.
  view_->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return args->put_Handled(TRUE); })
          .get(),
      &tokens_.popup);
  view_->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation(args); })
          .get(),
      &tokens_.navigation);
  view_->add_ContentLoading(
      callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            // A new top-level document: the old page's listeners and answers are gone with it.
            page_->listeners.top_document_changed();
            ++page_->document;
            return S_OK;
          })
          .get(),
      &tokens_.content);
  view_->add_ProcessFailed(
      callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { return on_process_failed(args); })
          .get(),
      &tokens_.failed);
  if (menus_ && !options_.browser_tools) {
    menus_->add_ContextMenuRequested(
        callback<ICoreWebView2ContextMenuRequestedEventHandler, IID_ICoreWebView2ContextMenuRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) { return on_context_menu(args); })
            .get(),
        &tokens_.menu);
  }
}

void WebView::apply_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  view_->get_Settings(settings.put());
  if (!settings) return;
  // No page zoom in any build: keys, the wheel, and pinch where the runtime can turn it off.
  settings->put_IsZoomControlEnabled(FALSE);
  if (auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) pinch->put_IsPinchZoomEnabled(FALSE);
  if (options_.browser_tools) return;
  // Without the menu event a text field's menu cannot be cut down: then none at all.
  if (!menus_) settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  // Reload, find, print and the like; the text fields keep cut, copy and paste.
  if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
}

// The script is ready only once the runtime says so: until then a
// navigation waits.
void WebView::add_page_script() {
  const std::wstring script = util::to_wide(std::string(scripts::page_script) + "\n" + std::string(scripts::bridge_relay_win32));
  std::weak_ptr<WebView*> alive = alive_;
  auto done = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                       IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [alive](HRESULT result, LPCWSTR) -> HRESULT {
        auto self = alive.lock();
        if (!self || !*self) return S_OK;
        WebView& view = **self;
        if (FAILED(result)) {
          view.script_ = Script::Failed;
          view.script_error_ = result;
          return S_OK;
        }
        view.script_ = Script::Ready;
        if (view.navigate_when_ready_) view.load(view.url_);
        return S_OK;
      });
  if (HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), done.get()); FAILED(added)) {
    script_ = Script::Failed;
    script_error_ = added;
  }
}

WebView::~WebView() {
  *alive_ = nullptr;
  if (view_) {
    view_->remove_WebResourceRequested(tokens_.resource);
    view_->remove_WebMessageReceived(tokens_.message);
    view_->remove_NewWindowRequested(tokens_.popup);
    view_->remove_NavigationStarting(tokens_.navigation);
    view_->remove_ContentLoading(tokens_.content);
    view_->remove_ProcessFailed(tokens_.failed);
    if (menus_ && !options_.browser_tools) menus_->remove_ContextMenuRequested(tokens_.menu);
  }
  if (controller_) controller_->Close();
}

void WebView::load(const std::string& url) {
  url_ = url;
  navigate_when_ready_ = script_ != Script::Ready;
  if (view_ && script_ == Script::Ready) view_->Navigate(util::to_wide(url).c_str());
}

void WebView::emit(std::string_view event, std::string_view payload_json) { page_->listeners.emit(event, payload_json); }

void WebView::post_to_page(const std::string& text) {
  if (view_) view_->PostWebMessageAsString(util::to_wide(text).c_str());
}

HRESULT WebView::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return E_INVALIDARG;
  LPWSTR uri = nullptr;
  request->get_Uri(&uri);
  AssetResponse answer = answer_asset_request(options_.assets, take_text(uri));
  auto body = ComPtr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  if (!body) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const std::wstring headers = header_block(answer);
  HRESULT made = environment_->CreateWebResourceResponse(body.get(), answer.status, reason_of(answer.status).data(),
                                                         headers.c_str(), response.put());
  if (FAILED(made)) return made;
  return args->put_Response(response.get());
}

HRESULT WebView::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // This event comes from the top document only (frames have their own);
  // the document must also be the app's.
  LPWSTR source = nullptr;
  args->get_Source(&source);
  const std::string origin = origin_of(take_text(source));
  if (origin != kAppOrigin) {
    diag::debug(kTarget, "a web message from outside the app was ignored");
    return S_OK;
  }
  LPWSTR raw = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw))) return S_OK;
  const std::string text = take_text(raw);

  // Answers go back to the document that asked, on the main thread, once.
  std::weak_ptr<WebView*> alive = alive_;
  const std::uint64_t document = page_->document;
  auto post = options_.post;
  auto reply_to = [alive, document, post](std::optional<std::int64_t> id) -> Responder {
    // Without its number no call of the page can be answered.
    if (!id) return [](InvokeReply) { diag::debug(kTarget, "a web message without a call number was dropped"); };
    return [alive, document, post, id = *id](InvokeReply reply) {
      (void)post([alive, document, id, text = reply_text(reply)] {
        auto self = alive.lock();
        if (!self || !*self || (*self)->page_->document != document) return;
        (*self)->post_to_page(std::to_string(id) + " " + text);
      });
    };
  };
  handle_page_call(text, Caller{options_.label, origin}, PageRoute{options_.permit, page_->listeners, options_.invoke},
                   reply_to);
  return S_OK;
}

HRESULT WebView::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  if (origin_of(take_text(uri)) == kAppOrigin) return S_OK;
  diag::debug(kTarget, "navigation away from the app refused");
  return args->put_Cancel(TRUE);
}

HRESULT WebView::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  const ProcessFailure failed = process_failure(kind);
  if (failed.recovery == Recovery::LoadPageIfStuck && !unresponsive_.report(options_.now())) {
    diag::debug(kTarget, "the page is not answering for now");
    return S_OK;
  }
  diag::error(kTarget, "the web view's process failed", {{"kind", std::string(failed.kind)}});
  if (failed.recovery == Recovery::None) return S_OK;
  unresponsive_.end();
  // The page is gone: what it listened to and answers still on their way with it.
  page_->listeners.top_document_changed();
  ++page_->document;
  if (failed.recovery == Recovery::NewView) {
    if (options_.on_browser_gone) options_.on_browser_gone();
    return S_OK;
  }
  if (!url_.empty()) load(url_);
  return S_OK;
}

// No menu outside text fields; inside them only the editing entries.
HRESULT WebView::on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  ComPtr<ICoreWebView2ContextMenuTarget> target;
  BOOL editable = FALSE;
  if (SUCCEEDED(args->get_ContextMenuTarget(target.put())) && target) target->get_IsEditable(&editable);
  ComPtr<ICoreWebView2ContextMenuItemCollection> items;
  if (!editable || FAILED(args->get_MenuItems(items.put())) || !items) return args->put_Handled(TRUE);
  UINT32 count = 0;
  items->get_Count(&count);
  for (UINT32 i = count; i-- > 0;) {
    ComPtr<ICoreWebView2ContextMenuItem> item;
    LPWSTR name = nullptr;
    if (SUCCEEDED(items->GetValueAtIndex(i, item.put())) && item) item->get_Name(&name);
    if (!is_editing_entry(take_text(name))) items->RemoveValueAtIndex(i);
  }
  count = 0;
  items->get_Count(&count);
  return count == 0 ? args->put_Handled(TRUE) : S_OK;
}

void WebView::fit(const RECT& client) {
  if (controller_) controller_->put_Bounds(client);
}

void WebView::set_visible(bool visible) {
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

}  // namespace velmora::framework::win32
