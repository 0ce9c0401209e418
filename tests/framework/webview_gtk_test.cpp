#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "harness/capture_log.h"
#include "harness/http_server.h"
#include "framework/harness_gtk.h"
#include "util/json.h"

// Last: its X11 macros (Success, None) would break the headers above.
#include <gdk/gdkx.h>

namespace velmora::framework::testing {
namespace {

using util::json;

WebKitWebView* shown_web_view() {
  GList* toplevels = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* i = toplevels; i && !found; i = i->next) {
    GtkWidget* child = gtk_widget_get_visible(GTK_WIDGET(i->data)) ? gtk_bin_get_child(GTK_BIN(i->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(toplevels);
  return found;
}

TEST(WebViewBridge, CallsRoundTripWithTheirKeyOrderAndTheirRefusals) {
  // Outside automation no inspector port may open, whatever the environment says.
  ::setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9", 1);
  std::vector<std::pair<std::string, Caller>> asked;
  Harness h("roundtrip.html", 0, [&](std::string_view name, const Caller& caller) -> std::optional<std::string> {
    asked.emplace_back(std::string(name), caller);
    return "\"plugin:event|listen not allowed\"";
  });
  h.on("echo", [](const Call&, Responder& reply) { reply({true, R"({"zeta":1,"alpha":{"b":2,"a":1}})"}); });
  h.on("refuse", [](const Call&, Responder& reply) {
    reply({false, R"({"code":"NOT_FOUND","message":"capture not in the queue"})"});
  });
  h.on("dropped", [](const Call&, Responder&) {});  // the responder goes away unanswered

  auto report = h.wait_call("report").args;
  EXPECT_EQ(report["desktop"], true);
  EXPECT_EQ(report["mock"], "undefined");
  EXPECT_EQ(report["echo"], R"({"zeta":1,"alpha":{"b":2,"a":1}})");
  EXPECT_EQ(report["refused"], json::parse(R"({"code":"NOT_FOUND","message":"capture not in the queue"})"));
  EXPECT_EQ(report["listenRefused"], "plugin:event|listen not allowed");
  EXPECT_EQ(report["dropped"], "the call was dropped without an answer");

  auto echo = h.calls("echo").at(0);
  EXPECT_EQ(echo.args.dump(), json::parse(R"({"zeta":1,"alpha":{"b":2,"a":1}})").dump());
  EXPECT_EQ(echo.caller.window_label, "main");
  EXPECT_EQ(echo.caller.origin, "velmora://localhost");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, "plugin:event|listen");
  EXPECT_EQ(asked[0].second.origin, "velmora://localhost");
  EXPECT_TRUE(h.calls("plugin:event|listen").empty()) << "the event component is the framework's own";
  EXPECT_EQ(::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
}

TEST(WebViewBridge, AnAutomationViewKeepsOnlyTheDriversInspectorPort) {
  // The driver's own variable is not set here: WebKit would open that port for the rest of the run.
  ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9", 1);
  AppConfig config;
  config.window.visible = false;
  config.automation = true;
  auto created = create_application(std::move(config));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
}

TEST(WebViewBridge, EventsReachListenersUntilTheyUnlisten) {
  Harness h("events.html");
  auto ping_id = h.wait_call("listening").args["pingId"];
  // Emitted from another thread, as the core does.
  std::thread([&] { EXPECT_TRUE(h.app->emit_to("main", "velmora://ping", R"({"n":1})")); }).join();
  auto got = h.wait_call("got").args;
  EXPECT_EQ(got["event"], "velmora://ping");
  EXPECT_EQ(got["id"], ping_id);
  EXPECT_EQ(got["payload"], json::parse(R"({"n":1})"));

  ASSERT_TRUE(h.app->emit_to("main", "velmora://stop", "null"));
  h.wait_call("stopped");
  ASSERT_TRUE(h.app->emit_to("main", "velmora://ping", R"({"n":2})"));
  ASSERT_TRUE(h.app->emit_to("main", "velmora://sync", R"("after")"));
  // Events are delivered in order: once the later one is in, the ping would have been too.
  EXPECT_EQ(h.wait_call("synced").args["value"], "after");
  EXPECT_EQ(h.calls("got").size(), 1u);
}

TEST(WebViewBridge, ANewDocumentStartsWithoutTheOldOnesListeners) {
  Harness h("reload.html");
  h.wait_call("listening");
  ASSERT_TRUE(h.app->emit_to("main", "velmora://ping", "null"));
  ASSERT_TRUE(h.app->emit_to("main", "velmora://sync", "null"));
  h.wait_call("synced");
  auto got = h.calls("got");
  ASSERT_EQ(got.size(), 1u) << "each page's callback ids start at 1: an old listener would reach the new page";
  EXPECT_EQ(got[0].args["page"], 4);
  EXPECT_EQ(h.calls("synced").size(), 1u);
}

TEST(WebViewBridge, AnEmitFromThePageReachesItsListenersInTheCoresEnvelope) {
  Harness h("emit.html");
  h.wait_call("synced");
  auto got = h.calls("got");
  ASSERT_EQ(got.size(), 2u) << "emit_to \"other\" reaches no listener of this window";
  EXPECT_EQ(got[0].args["event"], "velmora://echo");
  EXPECT_EQ(got[0].args["payload"], R"({"zeta":1,"alpha":"main"})");
  EXPECT_EQ(got[1].args["payload"], R"({"via":"all"})");
  EXPECT_TRUE(h.calls("plugin:event|emit").empty()) << "the event component is the framework's own";
}

TEST(WebViewBridge, PagesOfAnotherOriginGetNoBridge) {
  fakes::TestHttpServer server;
  server.on([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/frame.html") {
      res.set_content("<!doctype html><script src='/probe.js'></script>", "text/html");
    } else if (req.path == "/probe.js") {
      res.set_content(read_page("probe.js"), "text/javascript");
    } else {
      res.set_content("<!doctype html><p>elsewhere", "text/html");
    }
  });
  fakes::CaptureLog log;
  auto refusals = [&] { return log.find("navigation away from the app refused").size(); };
  Harness h("foreign.html", server.port());
  EXPECT_EQ(h.wait_call("popup").args["isNull"], true);
  // The frame of another origin is never loaded; the sandboxed one runs the probe.
  ASSERT_TRUE(Harness::pump_until([&] { return refusals() >= 1; }));
  auto frame = h.wait_call("frame-report");
  EXPECT_EQ(frame.args["origin"], "null");
  EXPECT_EQ(frame.args["data"], json::parse(R"({"ipc":"undefined","desktop":"undefined","handler":"undefined",
                                              "top":"blocked"})"));
  h.wait_call("listening");

  ASSERT_TRUE(h.app->emit_to("main", "velmora://leave", "null"));
  ASSERT_TRUE(Harness::pump_until([&] { return refusals() >= 2; }));
  ASSERT_TRUE(h.app->emit_to("main", "velmora://sync", R"("still here")"));
  EXPECT_EQ(h.wait_call("synced").args["value"], "still here");

  EXPECT_TRUE(h.calls("stolen").empty());
  EXPECT_EQ(h.calls("frame-report").size(), 1u);
  for (const auto& seen : server.seen()) {
    EXPECT_NE(seen.path, "/popup.html");
    EXPECT_NE(seen.path, "/frame.html");
    EXPECT_NE(seen.path, "/away.html");
  }
}

TEST(WebViewBridge, OnlyFramesMayShowABlankOrSrcdocDocument) {
  fakes::CaptureLog log;
  auto refusals = [&] { return log.find("navigation away from the app refused").size(); };
  Harness h("blank.html");
  auto frames = h.wait_call("frames").args;
  EXPECT_EQ(frames["blank"], "about:blank");
  EXPECT_EQ(frames["doc"], "inside");
  EXPECT_EQ(refusals(), 0u);

  // A blank main frame would have no bridge and no way back: the app's page comes back instead.
  std::size_t loads = 1;
  for (const char* away : {"\"about:blank\"", "\"about:srcdoc\""}) {
    ASSERT_TRUE(h.app->emit_to("main", "velmora://leave", away));
    EXPECT_EQ(h.wait_call("frames", ++loads).args["doc"], "inside") << away;
    EXPECT_EQ(refusals(), loads - 1);
    ASSERT_TRUE(h.app->emit_to("main", "velmora://sync", away));
    EXPECT_EQ(h.wait_call("synced", loads - 1).args["value"], json::parse(away));
  }
}

TEST(WebViewBridge, AStableBuildsContextMenuHasOnlyTheEditingEntriesOfTextFields) {
  Harness h("contextmenu.html");
  h.wait_call("ready");
  WebKitWebView* view = shown_web_view();
  ASSERT_NE(view, nullptr);
  // Runs only for a menu the view lets through; it records the menu and shows nothing.
  std::vector<std::vector<WebKitContextMenuAction>> menus;
  auto record = +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) -> gboolean {
    auto& actions = static_cast<std::vector<std::vector<WebKitContextMenuAction>>*>(data)->emplace_back();
    for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
      actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(i->data)));
    }
    return TRUE;
  };
  gulong recorder = g_signal_connect(view, "context-menu", G_CALLBACK(record), &menus);
  const auto window = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(view)));
  auto right_click = [&](int x, int y) {
    auto command = "xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                   std::to_string(y) + " click 3";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };

  right_click(60, 25);  // the text field
  EXPECT_EQ(h.wait_call("contextmenu", 1).args["target"], "field");
  h.wait_call("after-contextmenu", 1);
  ASSERT_EQ(menus.size(), 1u);
  const std::set<WebKitContextMenuAction> editing = {
      WEBKIT_CONTEXT_MENU_ACTION_CUT,    WEBKIT_CONTEXT_MENU_ACTION_COPY,   WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT};
  for (auto action : menus[0]) EXPECT_TRUE(editing.contains(action)) << "action " << action;
  EXPECT_NE(std::find(menus[0].begin(), menus[0].end(), WEBKIT_CONTEXT_MENU_ACTION_PASTE), menus[0].end());

  right_click(40, 115);  // the plain words: no menu at all (it held Reload)
  EXPECT_EQ(h.wait_call("contextmenu", 2).args["target"], "text");
  h.wait_call("after-contextmenu", 2);
  EXPECT_EQ(menus.size(), 1u);
  g_signal_handler_disconnect(view, recorder);
}

// This process's WebKit web processes (their name cut to 15 characters, as the kernel keeps it).
std::set<pid_t> web_processes() {
  std::set<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    std::istringstream rest(stat.substr(close + 1));
    rest >> state >> parent;
    if (parent == getpid() && stat.substr(open + 1, close - open - 1) == "WebKitWebProces") {
      found.insert(static_cast<pid_t>(std::stol(stat.substr(0, open))));
    }
  }
  return found;
}

TEST(WebViewBridge, AKilledWebProcessIsLoggedOnceAndThePageComesBackAndAnswers) {
  fakes::CaptureLog log;
  const auto earlier = web_processes();
  Harness h("events.html");
  h.wait_call("listening");
  std::set<pid_t> ours;
  for (pid_t pid : web_processes()) {
    if (!earlier.contains(pid)) ours.insert(pid);
  }
  ASSERT_FALSE(ours.empty()) << "no web process of this view";
  for (pid_t pid : ours) ASSERT_EQ(::kill(pid, SIGKILL), 0);

  // The page's script runs again from the start: it listens anew.
  h.wait_call("listening", 2);
  auto failed = log.find("the web view's process failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, diag::Level::Error);
  EXPECT_EQ(fakes::CaptureLog::field(failed[0], "kind"), "crashed");
  // And the core reaches it: an event to its new listener, which calls back.
  ASSERT_TRUE(h.app->emit_to("main", "velmora://ping", R"({"n":1})"));
  EXPECT_EQ(h.wait_call("got").args["payload"], json::parse(R"({"n":1})"));
}

TEST(WebViewBridge, TwoHundredConcurrentCallsAreEachAnsweredOnce) {
  Harness h("concurrent.html");
  std::vector<std::thread> answering;
  std::mutex mutex;
  h.on("count", [&](const Call& call, Responder& reply) {
    std::lock_guard lock(mutex);
    // Answered off the main thread, twice: the second answer must go nowhere.
    answering.emplace_back([reply, i = call.args["i"]] {
      reply({true, json{{"i", i}}.dump()});
      reply({true, R"({"i":-1})"});
    });
  });
  EXPECT_EQ(h.wait_call("report").args["matched"], 200);
  EXPECT_EQ(h.calls("count").size(), 200u);
  std::lock_guard lock(mutex);
  for (auto& t : answering) t.join();
}

TEST(WebViewBridge, ASlowBodyDoesNotStallTheMainLoop) {
  Harness h("slow.html");
  Responder slow;
  h.on("slow", [&](const Call&, Responder& reply) { slow = reply; });
  h.wait_call("fast-done");
  ASSERT_TRUE(slow);
  std::thread([slow] { slow({true, R"({"late":true})"}); }).join();
  EXPECT_EQ(h.wait_call("report").args["slow"], json::parse(R"({"late":true})"));
}

}  // namespace
}  // namespace velmora::framework::testing
