#include "fakes/webview2_win32.h"

#include <functional>
#include <memory>
#include <utility>

#include "util/environment_win32.h"

namespace velmora::fakes::webview2 {
namespace {

std::wstring text_of(PCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

LPWSTR co_text(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

HRESULT give_text(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = co_text(text);
  return S_OK;
}

std::string read_all(IStream* stream) {
  std::string out;
  if (!stream) return out;
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buf[4096];
  ULONG n = 0;
  while (SUCCEEDED(stream->Read(buf, sizeof buf, &n)) && n > 0) out.append(buf, n);
  return out;
}

constexpr wchar_t kPosterClass[] = L"VelmoraFakeWebView2Poster";
constexpr UINT kRunPosted = WM_APP + 7;

// This module's own: window classes are told apart by the module that registered them.
HINSTANCE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

LRESULT CALLBACK poster_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg != kRunPosted) return DefWindowProcW(window, msg, wparam, lparam);
  std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
  (*task)();
  return 0;
}

// The runtime answers through a hidden window of the calling thread, as the real one does.
HWND poster() {
  thread_local HWND window = [] {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = poster_proc;
    wc.hInstance = this_module();
    wc.lpszClassName = kPosterClass;
    RegisterClassExW(&wc);  // fails harmlessly when registered before
    return CreateWindowExW(0, kPosterClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }();
  return window;
}

// Later, from this thread's message queue: never inside the call.
void post(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  if (!PostMessageW(poster(), kRunPosted, 0, reinterpret_cast<LPARAM>(owned))) delete owned;
}

// The handler, held until it has run.
template <class H, class... Args>
void answer_later(H* handler, Args... args) {
  handler->AddRef();
  post([handler, args...] {
    handler->Invoke(args...);
    handler->Release();
  });
}

// What the runtime answers a thread in this apartment: COM must have been
// entered on it, as a single-threaded apartment. A thread that never entered
// COM counts as such even while another thread keeps the process's
// multithreaded apartment (its "implicit" membership).
HRESULT apartment_refusal() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return CO_E_NOTINITIALIZED;
  if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) return S_OK;
  if (type == APTTYPE_MTA && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA) return CO_E_NOTINITIALIZED;
  return RPC_E_CHANGED_MODE;
}

// One count for the tokens of every event: a token names one registration.
std::int64_t next_token() {
  static std::atomic<std::int64_t> next{0};
  return ++next;
}

class Settings final : public Object<ICoreWebView2Settings5, IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2,
                                     IID_ICoreWebView2Settings3, IID_ICoreWebView2Settings4,
                                     IID_ICoreWebView2Settings5> {
 public:
  Settings(std::shared_ptr<Record> r, bool pinch) : r_(std::move(r)), pinch_(pinch) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // An older runtime stops at the third version.
    if (!pinch_ && (IsEqualIID(iid, IID_ICoreWebView2Settings4) || IsEqualIID(iid, IID_ICoreWebView2Settings5))) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return Object::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set(r_->zoom_control, v); }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override { return set(r_->pinch_zoom, v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set(r_->context_menus, v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set(r_->dev_tools, v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set(r_->status_bar, v); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return set(r_->accelerator_keys, v);
  }

 private:
  static HRESULT set(int& field, BOOL v) {
    field = v ? 1 : 0;
    return S_OK;
  }
  std::shared_ptr<Record> r_;
  bool pinch_;
};

class View final : public Object<ICoreWebView2_11> {
 public:
  View(std::shared_ptr<Record> r, const Runtime& runtime)
      : r_(std::move(r)), number_(++r_->views), fail_script_(runtime.fail_script), menu_event_(runtime.menu_event),
        pinch_(runtime.pinch_setting) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    const bool newer = IsEqualIID(iid, IID_ICoreWebView2_2) || IsEqualIID(iid, IID_ICoreWebView2_3) ||
                       IsEqualIID(iid, IID_ICoreWebView2_4) || IsEqualIID(iid, IID_ICoreWebView2_5) ||
                       IsEqualIID(iid, IID_ICoreWebView2_6) || IsEqualIID(iid, IID_ICoreWebView2_7) ||
                       IsEqualIID(iid, IID_ICoreWebView2_8) || IsEqualIID(iid, IID_ICoreWebView2_9) ||
                       IsEqualIID(iid, IID_ICoreWebView2_10) || IsEqualIID(iid, IID_ICoreWebView2_11);
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2) || (newer && menu_event_)) {
      *out = static_cast<ICoreWebView2_11*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = new Settings(r_, pinch_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    r_->navigations.push_back(Navigation{text_of(uri), *script_ready_, number_});
    return S_OK;
  }
  // Ready only once its handler has run, later; another view's script is not this one's.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    r_->scripts.push_back(text_of(script));
    if (!done) return S_OK;
    done->AddRef();
    post([r = r_, ready = script_ready_, done, result = fail_script_] {
      if (SUCCEEDED(result)) {
        ++r->scripts_ready;
        *ready = true;
      }
      done->Invoke(result, SUCCEEDED(result) ? L"script-1" : nullptr);
      done->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    r_->filters.push_back(text_of(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    r_->posted.push_back(text_of(text));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return add(r_->on_resource, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override { return remove(r_->on_resource, t); }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add(r_->on_message, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override { return remove(r_->on_message, t); }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add(r_->on_popup, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override { return remove(r_->on_popup, t); }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add(r_->on_navigation, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override { return remove(r_->on_navigation, t); }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* t) override {
    return add(r_->on_content, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override { return remove(r_->on_content, t); }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return add(r_->on_failed, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override { return remove(r_->on_failed, t); }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return add(r_->on_menu, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken t) override {
    return remove(r_->on_menu, t);
  }

 private:
  // Each registration has a token of its own, never 0.
  template <class H>
  static HRESULT add(Handler<H>& slot, H* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_INVALIDARG;
    slot.ref.hold(handler);
    slot.token = next_token();
    token->value = slot.token;
    return S_OK;
  }
  // A token that is not the handler's leaves the handler where it is.
  template <class H>
  HRESULT remove(Handler<H>& slot, EventRegistrationToken token) {
    if (!slot || token.value != slot.token) {
      ++r_->bad_removals;
      return E_INVALIDARG;
    }
    slot.ref.hold(nullptr);
    slot.token = 0;
    return S_OK;
  }
  std::shared_ptr<Record> r_;
  int number_;
  std::shared_ptr<bool> script_ready_ = std::make_shared<bool>(false);
  HRESULT fail_script_;
  bool menu_event_;
  bool pinch_;
};

class Controller final : public Object<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
 public:
  Controller(std::shared_ptr<Record> r, const Runtime& runtime) : r_(r), view_(new View(std::move(r), runtime)) {}
  ~Controller() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view_->AddRef();
    *out = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    r_->bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    r_->visible = visible != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    ++r_->focus_moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    ++r_->parent_moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    r_->closed = true;
    return S_OK;
  }

 private:
  std::shared_ptr<Record> r_;
  View* view_;
};

class ResponseObject final : public Object<ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
 public:
  explicit ResponseObject(Response r) : response(std::move(r)) {}
  Response response;
};

class Environment final : public Object<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  Environment(std::shared_ptr<Record> r, const Runtime& runtime)
      : r_(std::move(r)), fail_(runtime.fail_controller), fail_script_(runtime.fail_script),
        menu_event_(runtime.menu_event), pinch_(runtime.pinch_setting) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (!done) return E_INVALIDARG;
    r_->parent = parent;
    if (FAILED(fail_)) {
      answer_later(done, fail_, static_cast<ICoreWebView2Controller*>(nullptr));
      return S_OK;
    }
    Runtime like;
    like.fail_script = fail_script_;
    like.menu_event = menu_event_;
    like.pinch_setting = pinch_;
    auto* controller = new Controller(r_, like);
    done->AddRef();
    post([done, controller] {
      done->Invoke(S_OK, controller);
      controller->Release();
      done->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    *out = new ResponseObject(Response{status, text_of(reason), text_of(headers), read_all(content)});
    return S_OK;
  }

 private:
  std::shared_ptr<Record> r_;
  HRESULT fail_;
  HRESULT fail_script_;
  bool menu_event_;
  bool pinch_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_text(uri_, out); }

 private:
  std::wstring uri_;
};

class ResourceArgs final
    : public Object<ICoreWebView2WebResourceRequestedEventArgs, IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(std::wstring uri, std::shared_ptr<std::optional<Response>> out)
      : request_(new Request(std::move(uri))), out_(std::move(out)) {}
  ~ResourceArgs() override { request_->Release(); }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request_->AddRef();
    *out = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Only this fake's own responses come here.
    *out_ = static_cast<ResponseObject*>(response)->response;
    return S_OK;
  }

 private:
  Request* request_;
  std::shared_ptr<std::optional<Response>> out_;
};

class MessageArgs final
    : public Object<ICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::optional<std::wstring> text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give_text(source_, out); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!text_) {
      *out = nullptr;
      return E_INVALIDARG;
    }
    return give_text(*text_, out);
  }

 private:
  std::wstring source_;
  std::optional<std::wstring> text_;
};

class NewWindowArgs final
    : public Object<ICoreWebView2NewWindowRequestedEventArgs, IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, std::shared_ptr<BOOL> handled) : uri_(std::move(uri)), handled_(std::move(handled)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_text(uri_, out); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    *handled_ = handled;
    return S_OK;
  }

 private:
  std::wstring uri_;
  std::shared_ptr<BOOL> handled_;
};

class NavigationArgs final
    : public Object<ICoreWebView2NavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, std::shared_ptr<BOOL> cancel) : uri_(std::move(uri)), cancel_(std::move(cancel)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_text(uri_, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    *cancel_ = cancel;
    return S_OK;
  }

 private:
  std::wstring uri_;
  std::shared_ptr<BOOL> cancel_;
};

class ContentArgs final : public Object<ICoreWebView2ContentLoadingEventArgs, IID_ICoreWebView2ContentLoadingEventArgs> {
};

class FailedArgs final
    : public Object<ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    if (!out) return E_POINTER;
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class MenuItem final : public Object<ICoreWebView2ContextMenuItem, IID_ICoreWebView2ContextMenuItem> {
 public:
  explicit MenuItem(std::wstring name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return give_text(name_, out); }

 private:
  std::wstring name_;
};

// The entries live in the shared list, which the test reads afterwards.
class MenuItems final
    : public Object<ICoreWebView2ContextMenuItemCollection, IID_ICoreWebView2ContextMenuItemCollection> {
 public:
  explicit MenuItems(std::shared_ptr<std::vector<std::wstring>> entries) : entries_(std::move(entries)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override {
    if (!out) return E_POINTER;
    *out = static_cast<UINT32>(entries_->size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (i >= entries_->size()) return E_INVALIDARG;
    *out = new MenuItem((*entries_)[i]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 i) override {
    if (i >= entries_->size()) return E_INVALIDARG;
    entries_->erase(entries_->begin() + i);
    return S_OK;
  }

 private:
  std::shared_ptr<std::vector<std::wstring>> entries_;
};

class MenuTarget final : public Object<ICoreWebView2ContextMenuTarget, IID_ICoreWebView2ContextMenuTarget> {
 public:
  explicit MenuTarget(bool editable) : editable_(editable) {}
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = editable_ ? TRUE : FALSE;
    return S_OK;
  }

 private:
  bool editable_;
};

class MenuArgs final
    : public Object<ICoreWebView2ContextMenuRequestedEventArgs, IID_ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  MenuArgs(bool editable, std::shared_ptr<std::vector<std::wstring>> entries, std::shared_ptr<BOOL> handled)
      : editable_(editable), entries_(std::move(entries)), handled_(std::move(handled)) {}
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
    if (!out) return E_POINTER;
    *out = new MenuItems(entries_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** out) override {
    if (!out) return E_POINTER;
    *out = new MenuTarget(editable_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    *handled_ = handled;
    return S_OK;
  }

 private:
  bool editable_;
  std::shared_ptr<std::vector<std::wstring>> entries_;
  std::shared_ptr<BOOL> handled_;
};

// What the options say, as the real loader reads them.
void read_options(ICoreWebView2EnvironmentOptions* options, Record& r) {
  if (!options) return;
  LPWSTR text = nullptr;
  if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&text))) r.target_version = text_of(text);
  CoTaskMemFree(text);
  ICoreWebView2EnvironmentOptions4* schemes = nullptr;
  if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4, reinterpret_cast<void**>(&schemes)))) return;
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  if (SUCCEEDED(schemes->GetCustomSchemeRegistrations(&count, &list))) {
    for (UINT32 i = 0; i < count; ++i) {
      LPWSTR name = nullptr;
      list[i]->get_SchemeName(&name);
      r.scheme = text_of(name);
      CoTaskMemFree(name);
      list[i]->get_TreatAsSecure(&r.scheme_secure);
      list[i]->get_HasAuthorityComponent(&r.scheme_authority);
      UINT32 origins = 0;
      LPWSTR* allowed = nullptr;
      if (SUCCEEDED(list[i]->GetAllowedOrigins(&origins, &allowed))) {
        for (UINT32 o = 0; o < origins; ++o) {
          r.allowed_origins.push_back(text_of(allowed[o]));
          CoTaskMemFree(allowed[o]);
        }
        CoTaskMemFree(allowed);
      }
      list[i]->Release();
    }
    CoTaskMemFree(list);
  }
  schemes->Release();
}

}  // namespace

Runtime& runtime() {
  static Runtime instance;
  return instance;
}

HRESULT STDAPICALLTYPE create_environment(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_INVALIDARG;
  // The runtime is COM: without a single-threaded apartment here it refuses.
  if (HRESULT refused = apartment_refusal(); FAILED(refused)) return refused;
  Runtime& rt = runtime();
  rt.record->data_folder = text_of(user_data_folder);
  read_options(options, *rt.record);
  rt.record->overrides_seen = util::environment_names_with_prefix(L"WEBVIEW2_");
  if (rt.never_answers) {
    rt.unanswered.hold(done);
    return S_OK;
  }
  if (FAILED(rt.fail)) {
    answer_later(done, rt.fail, static_cast<ICoreWebView2Environment*>(nullptr));
    return S_OK;
  }
  ++rt.record->environments;
  auto* environment = new Environment(rt.record, rt);
  done->AddRef();
  post([done, environment] {
    done->Invoke(S_OK, environment);
    environment->Release();
    done->Release();
  });
  return S_OK;
}

int run_pending() {
  int ran = 0;
  for (MSG msg; PeekMessageW(&msg, poster(), kRunPosted, kRunPosted, PM_REMOVE); ++ran) DispatchMessageW(&msg);
  return ran;
}

long live_objects() { return framework::win32::live_com_objects.load(); }

Created make_view(std::shared_ptr<Record> record, const Runtime& runtime) {
  auto* environment = new Environment(record, runtime);
  return {environment, new Controller(std::move(record), runtime)};
}

ResourceRequest resource_request(const std::wstring& uri) {
  auto out = std::make_shared<std::optional<Response>>();
  return ResourceRequest{Ref<ICoreWebView2WebResourceRequestedEventArgs>(new ResourceArgs(uri, out)), out};
}

Ref<ICoreWebView2WebMessageReceivedEventArgs> web_message(const std::wstring& source, std::optional<std::wstring> text) {
  return Ref<ICoreWebView2WebMessageReceivedEventArgs>(new MessageArgs(source, std::move(text)));
}

std::pair<Ref<ICoreWebView2NewWindowRequestedEventArgs>, Flagged> new_window(const std::wstring& uri) {
  auto flag = std::make_shared<BOOL>(FALSE);
  return {Ref<ICoreWebView2NewWindowRequestedEventArgs>(new NewWindowArgs(uri, flag)), Flagged{flag}};
}

std::pair<Ref<ICoreWebView2NavigationStartingEventArgs>, Flagged> navigation(const std::wstring& uri) {
  auto flag = std::make_shared<BOOL>(FALSE);
  return {Ref<ICoreWebView2NavigationStartingEventArgs>(new NavigationArgs(uri, flag)), Flagged{flag}};
}

Ref<ICoreWebView2ContentLoadingEventArgs> content_loading() {
  return Ref<ICoreWebView2ContentLoadingEventArgs>(new ContentArgs());
}

Ref<ICoreWebView2ProcessFailedEventArgs> process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  return Ref<ICoreWebView2ProcessFailedEventArgs>(new FailedArgs(kind));
}

Menu context_menu(bool editable, std::vector<std::wstring> entries) {
  auto list = std::make_shared<std::vector<std::wstring>>(std::move(entries));
  auto handled = std::make_shared<BOOL>(FALSE);
  return Menu{Ref<ICoreWebView2ContextMenuRequestedEventArgs>(new MenuArgs(editable, list, handled)), list,
              Flagged{handled}};
}

}  // namespace velmora::fakes::webview2
