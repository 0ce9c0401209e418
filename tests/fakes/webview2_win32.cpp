#include "fakes/webview2_win32.h"

#include <utility>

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

class Settings final : public Object<ICoreWebView2Settings3, IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2,
                                     IID_ICoreWebView2Settings3> {
 public:
  explicit Settings(std::shared_ptr<Record> r) : r_(std::move(r)) {}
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
};

class View final : public Object<ICoreWebView2, IID_ICoreWebView2> {
 public:
  explicit View(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = new Settings(r_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    r_->navigations.push_back(text_of(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
    r_->scripts.push_back(text_of(script));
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
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override {
    r_->on_resource.hold(nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add(r_->on_message, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override {
    r_->on_message.hold(nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add(r_->on_popup, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override {
    r_->on_popup.hold(nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add(r_->on_navigation, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override {
    r_->on_navigation.hold(nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* t) override {
    return add(r_->on_content, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override {
    r_->on_content.hold(nullptr);
    return S_OK;
  }

 private:
  template <class H>
  static HRESULT add(Ref<H>& slot, H* handler, EventRegistrationToken* token) {
    slot.hold(handler);
    if (token) token->value = 1;
    return S_OK;
  }
  std::shared_ptr<Record> r_;
};

class Controller final : public Object<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
 public:
  explicit Controller(std::shared_ptr<Record> r) : r_(r), view_(new View(std::move(r))) {}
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
  Environment(std::shared_ptr<Record> r, HRESULT fail_controller) : r_(std::move(r)), fail_(fail_controller) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    r_->parent = parent;
    if (FAILED(fail_)) return done->Invoke(fail_, nullptr);
    auto* controller = new Controller(r_);
    const HRESULT result = done->Invoke(S_OK, controller);
    controller->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    *out = new ResponseObject(Response{status, text_of(reason), text_of(headers), read_all(content)});
    return S_OK;
  }

 private:
  std::shared_ptr<Record> r_;
  HRESULT fail_;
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
  Runtime& rt = runtime();
  rt.record->data_folder = text_of(user_data_folder);
  read_options(options, *rt.record);
  if (FAILED(rt.fail)) return done->Invoke(rt.fail, nullptr);
  auto* environment = new Environment(rt.record, rt.fail_controller);
  done->Invoke(S_OK, environment);
  environment->Release();
  return S_OK;
}

Created make_view(std::shared_ptr<Record> record) {
  auto* environment = new Environment(record, S_OK);
  return {environment, new Controller(std::move(record))};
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

}  // namespace velmora::fakes::webview2
