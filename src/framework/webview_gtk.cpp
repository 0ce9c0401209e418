#include "framework/webview_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "diag/log.h"
#include "framework/bridge_relay.js.h"
#include "framework/page_script.js.h"
#include "util/json.h"

namespace velmora::framework::gtk {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::framework";
constexpr const char* kWorld = "velmora-bridge";
constexpr const char* kHandler = "velmora";

// The web process's half of one call; touched on the main thread only.
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ReplySlot() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

// Slots answered once the run loop had ended. They hold WebKit objects, which
// only the main thread may release: the view frees them as it goes. A slot
// answered after that is left behind, with no main thread to free it.
struct UnsentReplies {
  std::mutex mutex;
  std::vector<std::unique_ptr<ReplySlot>> slots;
  bool view_gone = false;

  void keep(ReplySlot* slot) {
    std::lock_guard lock(mutex);
    if (!view_gone) slots.emplace_back(slot);
  }
  void free_all() {
    std::vector<std::unique_ptr<ReplySlot>> gone;
    {
      std::lock_guard lock(mutex);
      view_gone = true;
      gone.swap(slots);
    }
  }
};

namespace {

// A slot is freed where its WebKit objects may be released: on the main
// thread, after the answer or when a task posted there is dropped unrun; a
// task that could not be posted at all leaves it to the view.
class OwnedSlot {
 public:
  OwnedSlot(ReplySlot* slot, std::thread::id main, std::shared_ptr<UnsentReplies> unsent)
      : slot_(slot), main_(main), unsent_(std::move(unsent)) {}
  ~OwnedSlot() {
    if (std::this_thread::get_id() == main_) {
      delete slot_;
    } else {
      unsent_->keep(slot_);
    }
  }
  OwnedSlot(const OwnedSlot&) = delete;
  OwnedSlot& operator=(const OwnedSlot&) = delete;
  void send(const std::string& text) { slot_->send(text); }

 private:
  ReplySlot* slot_;
  std::thread::id main_;
  std::shared_ptr<UnsentReplies> unsent_;
};

// Answers a call exactly once, on the main thread, from whichever thread
// answers first; a responder dropped unanswered rejects the call.
class CallState {
 public:
  // Made on the main thread.
  CallState(ReplySlot* slot, std::function<Status(std::function<void()>)> post, std::shared_ptr<UnsentReplies> unsent)
      : slot_(slot), main_(std::this_thread::get_id()), post_(std::move(post)), unsent_(std::move(unsent)) {}
  ~CallState() { answer(InvokeReply{false, "\"the call was dropped without an answer\""}); }

  void answer(const InvokeReply& reply) {
    if (answered_.exchange(true)) return;
    // Only the task holds the slot: its last copy goes on the main thread
    // unless the task never got there.
    (void)post_([owned = std::make_shared<OwnedSlot>(slot_, main_, unsent_), text = reply_text(reply)] {
      owned->send(text);
    });
  }

 private:
  std::atomic<bool> answered_{false};
  ReplySlot* slot_;
  std::thread::id main_;
  std::function<Status(std::function<void()>)> post_;
  std::shared_ptr<UnsentReplies> unsent_;
};

std::string json_text(std::string_view message) { return util::json(std::string(message)).dump(); }

void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
  static const char* const kAllow[] = {"velmora://localhost/*", nullptr};
  std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, kAllow, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

bool is_app_url(const char* uri) { return uri && origin_of(uri) == kAppOrigin; }

void finish_asset(WebKitURISchemeRequest* request, AssetResponse asset) {
  auto* body = new std::string(std::move(asset.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
  if (!asset.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  // These headers replace all others, so the type goes in them as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!asset.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", asset.content_type.c_str());
  for (const auto& [name, value] : asset.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

bool is_editing_entry(WebKitContextMenuItem* item) {
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The GObject signal handlers, with the view as their data.
struct WebView::Handlers {
  static void scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    finish_asset(request, answer_asset_request(self->options_.assets, uri ? uri : ""));
  }

  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) {
    auto* self = static_cast<WebView*>(data);
    auto* slot = new ReplySlot(reply, jsc_value_get_context(value));
    auto state = std::make_shared<CallState>(slot, self->options_.post, self->unsent_);
    Responder respond = [state](InvokeReply r) { state->answer(r); };

    if (!jsc_value_is_string(value)) {
      respond({false, json_text("a call must be JSON text")});
      return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    std::string text(raw);
    g_free(raw);
    // Only the relay in the app's top frame reaches this handler, and the
    // view never leaves the app's origin: the caller is what the view shows.
    const char* shown = webkit_web_view_get_uri(self->view_);
    Caller caller{self->options_.label, origin_of(shown ? shown : "")};
    // The reply object already knows its call: the page's id is not needed.
    handle_page_call(text, std::move(caller), PageRoute{self->options_.permit, self->listeners_, self->options_.invoke},
                     [&respond](std::optional<std::int64_t>) { return respond; });
    return TRUE;
  }

  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Frames without an address of their own (about:blank, srcdoc) stay in the page that made them;
    // the main frame is brought back when such a document commits in it.
    if (is_app_url(uri) || (uri && (std::string_view(uri) == "about:blank" || std::string_view(uri) == "about:srcdoc"))) {
      return FALSE;
    }
    diag::debug(kTarget, "navigation away from the app refused");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
    if (load != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<WebView*>(data);
    self->listeners_.top_document_changed();
    const char* uri = webkit_web_view_get_uri(view);
    if (is_app_url(uri)) {
      self->shown_ = uri;
      return;
    }
    // Only about:blank and about:srcdoc get this far, and only a frame may
    // show them; the view cannot tell whose navigation it is before the
    // commit, so the main frame goes back to the app's page here.
    diag::debug(kTarget, "navigation away from the app refused");
    if (!self->shown_.empty()) webkit_web_view_load_uri(view, self->shown_.c_str());
  }

  // True: no menu. A stable build's menu offers nothing that leaves or
  // reloads the page: only a text field's editing entries.
  static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                               gpointer data) {
    if (static_cast<WebView*>(data)->options_.full_context_menu) return FALSE;
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* i = items; i; i = i->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(i->data);
      if (!is_editing_entry(item)) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;
  }

  // The page died with its process: said once, then the app's page again.
  static void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    const char* kind = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                       : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded memory limit"
                                                                            : "terminated by api";
    diag::error(kTarget, "the web view's process failed", {{"kind", kind}});
    self->listeners_.top_document_changed();
    const std::string& page = self->shown_.empty() ? self->requested_ : self->shown_;
    if (!page.empty()) webkit_web_view_load_uri(view, page.c_str());
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no popups: window.open gives null
  }

  static void close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (self->options_.on_close) self->options_.on_close();
  }

  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<WebView*>(data)->view_;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Velmora");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
  }
};

WebView::WebView(WebViewOptions options)
    : options_(std::move(options)), listeners_(options_.label, [this](const std::string& text) { deliver(text); }),
      unsent_(std::make_shared<UnsentReplies>()) {
  // WebKit opens an inspector port by itself when these are set; only an
  // automation session may have one, and only the one its driver speaks.
  if (!options_.automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  WebKitWebContext* context = webkit_web_context_new();
  // One local app, no browsing: no memory cache of what the page no longer shows.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), Handlers::scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(Handlers::automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, scripts::page_script, nullptr);
  add_script(content, scripts::bridge_relay, kWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, kWorld);
  g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(Handlers::message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(view_);
  context_ = context;
  content_ = content;

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Handlers::decide), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Handlers::load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(Handlers::context_menu), this);
  g_signal_connect(view_, "create", G_CALLBACK(Handlers::create), this);
  g_signal_connect(view_, "close", G_CALLBACK(Handlers::close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Handlers::web_process_terminated), this);
}

WebView::~WebView() {
  unsent_->free_all();
  // The view may linger in WebKit after this: nothing of it may call back here.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

GtkWidget* WebView::widget() const { return GTK_WIDGET(view_); }

void WebView::load(const std::string& url) {
  requested_ = url;
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebView::emit(std::string_view event, std::string_view payload_json) { listeners_.emit(event, payload_json); }

void WebView::deliver(const std::string& delivery) {
  std::string text = delivery;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }
  // One constant body with the event as its argument: a script of its own
  // per event (a capture's carries its thumbnail) is parsed and compiled anew
  // every time.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "text", g_variant_new_string(text.c_str()));
  static constexpr std::string_view kDeliver = "__velmoraDeliver(text);";
  webkit_web_view_call_async_javascript_function(view_, kDeliver.data(), static_cast<gssize>(kDeliver.size()),
                                                 g_variant_dict_end(&args), kWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace velmora::framework::gtk
