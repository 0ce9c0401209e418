#pragma once
// The main window's web view on WebKitGTK: the app's scheme, the bridge
// relay in its isolated world, and the rules on where the view may go.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/event_listeners.h"
#include "framework/webview.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace velmora::framework::gtk {

struct UnsentReplies;

struct WebViewOptions {
  std::string label;
  AssetSource assets;
  InvokeHandler invoke;
  PermissionCheck permit;
  bool automation = false;
  // Thread-safe, never waits; fails once the run loop has gone.
  std::function<Status(std::function<void()>)> post;
  // The view asked to be closed (automation sessions end this way).
  std::function<void()> on_close;
  bool full_context_menu = false;
};

class WebView {
 public:
  explicit WebView(WebViewOptions options);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const;
  void load(const std::string& url);
  // Main thread: delivers the event to each of the page's listeners of it.
  void emit(std::string_view event, std::string_view payload_json);

 private:
  struct Handlers;
  friend struct Handlers;

  void deliver(const std::string& text);

  WebViewOptions options_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  EventListeners listeners_;
  std::string shown_;      // the app's page the main frame last committed
  std::string requested_;  // the page last asked for, until one commits
  std::shared_ptr<UnsentReplies> unsent_;
};

}  // namespace velmora::framework::gtk
