// The Windows web view host against test doubles of the WebView2 runtime:
// what it answers, whom it lets call, where it lets the view go, and how it
// follows the window. No runtime can be installed here.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/webview2_win32.h"
#include "harness/capture_log.h"
#include "harness/temp_dir.h"
#include "framework/app_wiring.h"
#include "framework/assets.h"
#include "framework/webview_win32.h"
#include "framework/window_win32.h"
#include "util/steady_now.h"
#include "util/wide.h"

namespace velmora::framework::assets::testing {
const Table& fixture();  // tests/framework/asset_fixture, made by the build step
}  // namespace velmora::framework::assets::testing

namespace velmora::framework::testing {
namespace {

namespace wv2 = fakes::webview2;
using win32::ComPtr;

std::string narrow(const std::wstring& text) { return util::from_wide(text); }

// The answer as the runtime gets it from the shared function: the GTK path's answer.
struct Expected {
  int status;
  std::string headers;
  std::string body;
};
Expected shared_answer(const AssetSource& assets, const std::string& url) {
  AssetResponse r = answer_asset_request(assets, url);
  std::string headers = "Content-Type: " + r.content_type;
  for (const auto& [name, value] : r.headers) headers += "\r\n" + name + ": " + value;
  return {r.status, headers, r.body};
}

// Each case runs in a single-threaded apartment, as the program's main thread
// does, and ends with every COM object of the host and the doubles released.
class Win32WebView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
    wv2::runtime() = wv2::Runtime{};
    wv2::unmodelled_calls().clear();
    live_at_start_ = wv2::live_objects();
  }
  void TearDown() override {
    wv2::run_pending();
    EXPECT_EQ(wv2::runtime().record->bad_removals, 0) << "a handler was removed with another's token";
    wv2::runtime() = wv2::Runtime{};
    EXPECT_EQ(wv2::live_objects(), live_at_start_) << "a COM object outlived its case";
    EXPECT_EQ(wv2::unmodelled_calls(), std::vector<std::string>{}) << "calls no double models";
    CoUninitialize();
  }

 private:
  long live_at_start_ = 0;
};

// A host over one set of doubles; tasks for the main thread wait in `posted`.
struct Host {
  std::shared_ptr<wv2::Record> record = std::make_shared<wv2::Record>();
  std::vector<std::function<void()>> posted;
  struct Call {
    std::string name, args;
    Caller caller;
    Responder reply;
  };
  std::vector<Call> calls;
  AssetSource assets = table_asset;
  std::unique_ptr<win32::WebView> view;

  explicit Host(bool browser_tools = false, const wv2::Runtime& like = wv2::Runtime{}, bool wait_for_script = true) {
    auto created = wv2::make_view(record, like);
    win32::WebViewOptions options;
    options.label = "main";
    options.assets = [this](std::string_view path) { return assets(path); };
    options.invoke = [this](std::string name, std::string args, Caller caller, Responder reply) {
      calls.push_back({std::move(name), std::move(args), std::move(caller), std::move(reply)});
    };
    options.permit = [](std::string_view, const Caller& caller) -> std::optional<std::string> {
      if (caller.origin == kAppOrigin) return std::nullopt;
      return "\"refused\"";
    };
    options.post = [this](std::function<void()> task) -> Status {
      posted.push_back(std::move(task));
      return {};
    };
    options.browser_tools = browser_tools;
    options.now = [this] { return clock; };
    options.on_browser_gone = [this] { ++browser_gone; };
    view = std::make_unique<win32::WebView>(std::move(options),
                                            ComPtr<ICoreWebView2Environment>::adopt(created.environment),
                                            ComPtr<ICoreWebView2Controller>::adopt(created.controller));
    if (wait_for_script) wv2::run_pending();
  }
  ~Host() {
    view.reset();
    EXPECT_EQ(record->bad_removals, 0) << "a handler was removed with another's token";
    EXPECT_EQ(record->handlers(), 0) << "handlers outlived the host";
  }
  int browser_gone = 0;
  util::SteadyTime clock;  // moved by hand

  void run_posted() {
    auto batch = std::move(posted);
    posted.clear();
    for (auto& task : batch) task();
  }
  wv2::Response request(const std::string& url) {
    auto r = wv2::resource_request(util::to_wide(url));
    EXPECT_EQ(record->on_resource->Invoke(nullptr, r.args.p), S_OK);
    return r.response->value_or(wv2::Response{});
  }
  void message(const std::string& source, std::optional<std::string> text) {
    std::optional<std::wstring> wide;
    if (text) wide = util::to_wide(*text);
    auto args = wv2::web_message(util::to_wide(source), wide);
    EXPECT_EQ(record->on_message->Invoke(nullptr, args.p), S_OK);
  }
  void new_document() {
    auto args = wv2::content_loading();
    record->on_content->Invoke(nullptr, args.p);
  }
  std::vector<std::string> page_got() const {
    std::vector<std::string> out;
    for (const auto& p : record->posted) out.push_back(narrow(p));
    return out;
  }
};

TEST_F(Win32WebView, AnswersTheAppsRequestsAsTheSharedFunctionDoes) {
  Host host;
  host.assets = [](std::string_view path) { return AssetResponse{200, "text/html", {{"X-Path", std::string(path)}}, "doc"}; };
  const std::string cases[] = {
      "velmora://localhost/",              // the document
      "velmora://localhost/main.js?v=1",   // with a query
      "velmora://localhost",               // no path at all
      "velmora://other/index.html",        // another host
      "https://velmora.example/index.html",
  };
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    const Expected want = shared_answer(host.assets, url);
    const wv2::Response got = host.request(url);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(narrow(got.headers), want.headers);
    EXPECT_EQ(got.body, want.body);
  }
  EXPECT_EQ(host.request("velmora://other/index.html").status, 404);
  EXPECT_EQ(narrow(host.request("velmora://localhost/a%20b").headers), "Content-Type: text/html\r\nX-Path: /a%20b");
}

TEST_F(Win32WebView, ServesTheAssetTableWithItsPolicyNotFoundAndTraversalAlike) {
  Host host;
  host.assets = [](std::string_view path) {
    auto r = assets::resolve(assets::testing::fixture(), path, "default-src 'self'; script-src 'self'");
    return AssetResponse{r.status, std::move(r.content_type), std::move(r.headers), std::move(r.body)};
  };
  const std::string cases[] = {"velmora://localhost/", "velmora://localhost/index.html", "velmora://localhost/about",
                               "velmora://localhost/%2e%2e/secret", "velmora://localhost/..%2fsecret",
                               "velmora://localhost/lazy/chunk.js"};
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    const Expected want = shared_answer(host.assets, url);
    const wv2::Response got = host.request(url);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(narrow(got.headers), want.headers);
    EXPECT_EQ(got.body, want.body);
  }
  EXPECT_NE(narrow(host.request("velmora://localhost/").headers).find("Content-Security-Policy: "), std::string::npos);
  EXPECT_EQ(host.request("velmora://localhost/..%2fsecret").status, 404);
}

TEST_F(Win32WebView, ServesEveryProductionAssetByteForByteAsTheGtkPathDoes) {
  VELMORA_REQUIRE_WEB_BUILD();
  Host host;
  const auto& table = assets::embedded();
  ASSERT_FALSE(table.assets.empty());
  for (const auto& asset : table.assets) {
    const std::string url = std::string(kAppOrigin) + std::string(asset.path);
    SCOPED_TRACE(url);
    const Expected want = shared_answer(table_asset, url);
    const wv2::Response got = host.request(url);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(narrow(got.headers), want.headers);
    EXPECT_EQ(got.body, table.get(asset.path).value_or("(damaged)"));
    EXPECT_EQ(got.body, want.body);
  }
}

TEST_F(Win32WebView, TakesCallsOnlyFromTheAppsTopDocumentAndAnswersThatDocument) {
  const std::string call = R"({"id":7,"cmd":"app_info","args":{"a":1}})";
  struct Case {
    const char* name;
    std::string source;
    std::optional<std::string> text;
    bool dispatched;
  };
  const Case cases[] = {
      {"app document", "velmora://localhost/index.html#/main", call, true},
      {"foreign origin", "https://evil.example/index.html", call, false},
      {"app scheme, other host", "velmora://other/index.html", call, false},
      {"not a text message", "velmora://localhost/", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.message(c.source, c.text);
    ASSERT_EQ(host.calls.size(), c.dispatched ? 1u : 0u);
    if (!c.dispatched) continue;
    EXPECT_EQ(host.calls[0].name, "app_info");
    EXPECT_EQ(host.calls[0].args, R"({"a":1})");
    EXPECT_EQ(host.calls[0].caller.window_label, "main");
    EXPECT_EQ(host.calls[0].caller.origin, kAppOrigin);
    host.calls[0].reply({true, R"({"z":1,"a":2})"});
    EXPECT_TRUE(host.page_got().empty()) << "answered off the main thread";
    host.run_posted();
    EXPECT_EQ(host.page_got(), std::vector<std::string>{R"(7 [true,{"z":1,"a":2}])"});
  }
}

TEST_F(Win32WebView, AnAnswerForAPageThatWasReplacedIsDropped) {
  Host host;
  host.message("velmora://localhost/", R"({"id":1,"cmd":"tracker_snapshot","args":{}})");
  ASSERT_EQ(host.calls.size(), 1u);
  host.new_document();
  host.calls[0].reply({true, "null"});
  host.run_posted();
  EXPECT_TRUE(host.page_got().empty());
}

TEST_F(Win32WebView, ListenersGetEventsUntilTheTopDocumentChanges) {
  Host host;
  host.message("velmora://localhost/",
               R"({"id":3,"cmd":"plugin:event|listen","args":{"event":"velmora://queue","target":{"kind":"Any"},"handler":5}})");
  host.run_posted();
  ASSERT_EQ(host.page_got(), std::vector<std::string>{"3 [true,1]"});
  host.view->emit("velmora://queue", R"({"pending":2})");
  host.view->emit("velmora://network", R"({"online":true})");
  ASSERT_EQ(host.page_got().size(), 2u);
  EXPECT_EQ(host.page_got()[1],
            R"({"handler":5,"message":{"event":"velmora://queue","id":1,"payload":{"pending":2}}})");
  host.new_document();
  host.view->emit("velmora://queue", R"({"pending":3})");
  EXPECT_EQ(host.page_got().size(), 2u);
}

TEST_F(Win32WebView, RefusesPopupsAndNavigationAwayFromTheApp) {
  Host host;
  auto [popup, handled] = wv2::new_window(L"https://example.com/");
  host.record->on_popup->Invoke(nullptr, popup.p);
  EXPECT_TRUE(*handled.flag) << "a popup the view opens itself";

  struct Case {
    const wchar_t* uri;
    bool cancelled;
  };
  const Case cases[] = {
      {L"velmora://localhost/index.html#/settings", false},
      {L"velmora://localhost/", false},
      {L"https://example.com/", true},
      {L"http://localhost:4300/", true},
      {L"velmora://other/", true},
      {L"about:blank", true},
      {L"file:///C:/Windows/win.ini", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.uri));
    auto [args, cancel] = wv2::navigation(c.uri);
    host.record->on_navigation->Invoke(nullptr, args.p);
    EXPECT_EQ(*cancel.flag != FALSE, c.cancelled);
  }
}

// -1: left at the runtime's default.
TEST_F(Win32WebView, StableBuildsTurnTheBrowsersOwnToolsOffAndNoBuildZooms) {
  struct Case {
    const char* name;
    bool browser_tools;
    bool menu_event, pinch_setting;
    int tools;          // dev tools, status bar, browser keys
    int context_menus;  // off only where the menu cannot be cut down to the editing entries
    int pinch_zoom;
    bool menu_handler;
  };
  const Case cases[] = {
      {"stable", false, true, true, 0, -1, 0, true},
      {"stable, runtime without the menu event", false, false, true, 0, 0, 0, false},
      {"stable, runtime without the pinch setting", false, true, false, 0, -1, -1, true},
      {"pre-release", true, true, true, -1, -1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wv2::Runtime like;
    like.menu_event = c.menu_event;
    like.pinch_setting = c.pinch_setting;
    Host host(c.browser_tools, like);
    EXPECT_EQ(host.record->dev_tools, c.tools);
    EXPECT_EQ(host.record->status_bar, c.tools);
    EXPECT_EQ(host.record->accelerator_keys, c.tools);
    EXPECT_EQ(host.record->context_menus, c.context_menus);
    EXPECT_EQ(host.record->zoom_control, 0);
    EXPECT_EQ(host.record->pinch_zoom, c.pinch_zoom);
    EXPECT_EQ(static_cast<bool>(host.record->on_menu), c.menu_handler);
  }
}

TEST_F(Win32WebView, AStableBuildsContextMenuHasOnlyTheEditingEntriesOfTextFields) {
  const std::vector<std::wstring> field = {L"emoji", L"undo", L"redo", L"cut", L"copy", L"paste", L"pasteAndMatchStyle",
                                           L"separator", L"selectAll", L"spellCheck", L"inspectElement"};
  const std::vector<std::wstring> editing = {L"cut", L"copy", L"paste", L"selectAll"};
  struct Case {
    const char* name;
    bool editable;
    std::vector<std::wstring> offered;
    std::vector<std::wstring> shown;  // empty: no menu at all
  };
  const Case cases[] = {
      {"text field", true, field, editing},
      {"text field, nothing to edit with", true, {L"emoji", L"spellCheck"}, {}},
      {"page", false, {L"back", L"reload", L"saveAs", L"print", L"copy", L"inspectElement"}, {}},
      {"link", false, {L"openLinkInNewWindow", L"copyLinkLocation"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    auto menu = wv2::context_menu(c.editable, c.offered);
    ASSERT_TRUE(host.record->on_menu);
    EXPECT_EQ(host.record->on_menu->Invoke(nullptr, menu.args.p), S_OK);
    EXPECT_EQ(*menu.handled.flag != FALSE, c.shown.empty()) << "handled: the runtime shows no menu";
    if (!c.shown.empty()) {
      EXPECT_EQ(*menu.entries, c.shown);
    }
  }
}

// One ERROR with the kind for each failure acted on; a lost page is loaded
// again, a lost browser hands the view over to be made anew; the runtime
// restarts the rest by itself. An unresponsive page is reported every ~15 s
// while it is stuck and while the machine is only busy: only a minute of
// reports without a long gap loads it again, once.
TEST_F(Win32WebView, AFailedProcessIsLoggedOnceAndThePageComesBack) {
  constexpr auto exited = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  constexpr auto stuck = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  struct Report {
    int at_s;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  };
  // Every `every_s` seconds from `from_s` to `to_s`.
  auto stuck_reports = [](int from_s, int to_s, int every_s = 15) {
    std::vector<Report> out;
    for (int at = from_s; at <= to_s; at += every_s) out.push_back({at, stuck});
    return out;
  };
  auto joined = [](std::vector<Report> a, const std::vector<Report>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::vector<std::string> logged;  // the kinds of the ERROR lines
    int loads;
    int browser_gone;
  };
  const Case cases[] = {
      {"render process exited", {{0, exited}}, {"render process exited"}, 1, 0},
      {"browser process exited", {{0, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}}, {"browser process exited"}, 0, 1},
      {"frame render process exited", {{0, COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED}},
       {"frame render process exited"}, 0, 0},
      {"gpu process exited", {{0, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED}}, {"gpu process exited"}, 0, 0},
      {"utility process exited", {{0, COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED}}, {"utility process exited"}, 0, 0},
      {"unresponsive once", {{0, stuck}}, {}, 0, 0},
      {"unresponsive for 45 s", stuck_reports(0, 45), {}, 0, 0},
      {"unresponsive for a minute and a half", stuck_reports(0, 90), {"render process unresponsive"}, 1, 0},
      // The load ends the episode: a page still stuck is loaded again a minute later.
      {"unresponsive for three minutes", stuck_reports(0, 180),
       {"render process unresponsive", "render process unresponsive"}, 2, 0},
      {"a gap of twice the period keeps the episode", stuck_reports(0, 60, 30), {"render process unresponsive"}, 1, 0},
      {"a longer gap starts anew", stuck_reports(0, 62, 31), {}, 0, 0},
      {"a busy machine: short episodes apart", joined(stuck_reports(0, 45), stuck_reports(100, 145)), {}, 0, 0},
      // An exit loads the page at once and ends the episode before it.
      {"unresponsive, then exited", joined(joined(stuck_reports(0, 15), {{30, exited}}), stuck_reports(45, 75)),
       {"render process exited"}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::CaptureLog log;
    Host host;
    host.view->load("velmora://localhost/index.html#/main");
    host.message("velmora://localhost/",
                 R"({"id":3,"cmd":"plugin:event|listen","args":{"event":"velmora://queue","target":{"kind":"Any"},"handler":5}})");
    host.message("velmora://localhost/", R"({"id":4,"cmd":"app_info","args":{}})");
    host.run_posted();
    const auto before = host.page_got().size();

    const util::SteadyTime start = host.clock;
    for (const Report& report : c.reports) {
      host.clock = start + std::chrono::seconds(report.at_s);
      auto args = wv2::process_failed(report.kind);
      EXPECT_EQ(host.record->on_failed->Invoke(nullptr, args.p), S_OK);
    }
    std::vector<std::string> logged;
    for (const auto& line : log.find("the web view's process failed")) {
      EXPECT_EQ(line.level, diag::Level::Error);
      logged.push_back(fakes::CaptureLog::field(line, "kind"));
    }
    EXPECT_EQ(logged, c.logged);
    EXPECT_EQ(log.ring_texts().size(), c.logged.size()) << "the diagnostics ring holds only what was acted on";
    ASSERT_EQ(host.record->navigations.size(), 1u + c.loads);
    EXPECT_EQ(host.record->navigations.back().uri, L"velmora://localhost/index.html#/main");
    EXPECT_EQ(host.browser_gone, c.browser_gone);

    // A page that is gone gets neither events nor late answers.
    const bool page_lost = c.loads + c.browser_gone > 0;
    host.view->emit("velmora://queue", "{}");
    host.calls.at(0).reply({true, "null"});
    host.run_posted();
    EXPECT_EQ(host.page_got().size(), before + (page_lost ? 0 : 2));
  }
}

TEST_F(Win32WebView, AddsThePageScriptOnceAndFiltersOnlyTheAppsOrigin) {
  Host host;
  ASSERT_EQ(host.record->scripts.size(), 1u);
  const std::string script = narrow(host.record->scripts[0]);
  EXPECT_NE(script.find("__VELMORA_DESKTOP__"), std::string::npos);
  EXPECT_NE(script.find("chrome.webview"), std::string::npos);
  EXPECT_EQ(script.find("velmoraMock"), std::string::npos);
  EXPECT_EQ(host.record->filters, std::vector<std::wstring>{L"velmora://localhost/*"});
  host.view->load("velmora://localhost/index.html");
  ASSERT_EQ(host.record->navigations.size(), 1u);
  EXPECT_EQ(host.record->navigations[0].uri, L"velmora://localhost/index.html");
  ASSERT_EQ(host.record->handlers(), 7);
  host.view.reset();
  EXPECT_TRUE(host.record->closed);
  EXPECT_EQ(host.record->handlers(), 0) << "handlers outlived the host";
}

// The runtime runs the script's handler later; a page loaded before that
// would start without its bridge.
TEST_F(Win32WebView, ThePageIsLoadedOnlyOnceItsScriptIsInPlace) {
  Host host(false, wv2::Runtime{}, false);
  host.view->load("velmora://localhost/index.html");
  EXPECT_TRUE(host.record->navigations.empty()) << "navigated before the script's handler ran";
  wv2::run_pending();
  ASSERT_EQ(host.record->navigations.size(), 1u);
  EXPECT_TRUE(host.record->navigations[0].script_ready);
  host.view->load("velmora://localhost/index.html#/settings");
  ASSERT_EQ(host.record->navigations.size(), 2u) << "once in place, at once";
}

// The doubles refuse what the runtime refuses, or a host that does it would pass.
TEST_F(Win32WebView, TheDoublesTellOneRegistrationAndOneViewFromAnother) {
  auto record = std::make_shared<wv2::Record>();
  auto first = wv2::make_view(record);
  ComPtr<ICoreWebView2> view;
  ASSERT_EQ(first.controller->get_CoreWebView2(view.put()), S_OK);
  auto ignore = win32::callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
      [](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) { return S_OK; });
  auto ignore_failure = win32::callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) { return S_OK; });
  EventRegistrationToken content{}, failed{};
  ASSERT_EQ(view->add_ContentLoading(ignore.get(), &content), S_OK);
  ASSERT_EQ(view->add_ProcessFailed(ignore_failure.get(), &failed), S_OK);
  EXPECT_NE(content.value, failed.value) << "two events' first registrations share a token";
  EXPECT_EQ(view->remove_ContentLoading(failed), E_INVALIDARG);
  EXPECT_EQ(record->bad_removals, 1);
  EXPECT_EQ(view->remove_ContentLoading(content), S_OK);
  EXPECT_EQ(view->remove_ProcessFailed(failed), S_OK);
  EXPECT_EQ(record->handlers(), 0);
  record->bad_removals = 0;

  // The first view's script is ready; a second view of the same runtime has its own.
  auto done = win32::callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [](HRESULT, LPCWSTR) { return S_OK; });
  ASSERT_EQ(view->AddScriptToExecuteOnDocumentCreated(L"1", done.get()), S_OK);
  wv2::run_pending();
  view->Navigate(L"velmora://localhost/");
  auto second = wv2::make_view(record);
  ComPtr<ICoreWebView2> other;
  ASSERT_EQ(second.controller->get_CoreWebView2(other.put()), S_OK);
  other->Navigate(L"velmora://localhost/");
  ASSERT_EQ(record->navigations.size(), 2u);
  EXPECT_TRUE(record->navigations[0].script_ready);
  EXPECT_EQ(record->navigations[0].view, 1);
  EXPECT_FALSE(record->navigations[1].script_ready) << "another view's script counted for this one";
  EXPECT_EQ(record->navigations[1].view, 2);
  for (auto created : {first, second}) {
    created.controller->Release();
    created.environment->Release();
  }
}

// Creation through the loader's function, with the doubles as the runtime.
struct Win32WebViewCreation : Win32WebView {
  HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ~Win32WebViewCreation() override { DestroyWindow(parent); }
  auto create(bool browser_tools = false, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    win32::WebViewOptions options;
    options.browser_tools = browser_tools;
    options.start_limit = limit;
    return win32::WebView::create(parent, L"C:\\data\\EBWebView", wv2::create_environment, std::move(options));
  }
};

TEST_F(Win32WebViewCreation, RegistersTheAppSchemeAsSecureWithAnAuthorityAndItsOwnOrigin) {
  auto view = create();
  ASSERT_TRUE(view) << view.error().text;
  const auto& r = *wv2::runtime().record;
  EXPECT_EQ(r.scheme, L"velmora");
  EXPECT_TRUE(r.scheme_secure);
  EXPECT_TRUE(r.scheme_authority);
  EXPECT_EQ(r.allowed_origins, std::vector<std::wstring>{L"velmora://localhost"}) << "module scripts carry an Origin";
  EXPECT_EQ(r.target_version, VELMORA_WEBVIEW2_TARGET_VERSION);
  EXPECT_EQ(r.data_folder, L"C:\\data\\EBWebView");
  EXPECT_EQ(r.parent, parent);
}

TEST_F(Win32WebViewCreation, TheFirstDocumentOfAStartHasThePageScript) {
  auto view = create();
  ASSERT_TRUE(view) << view.error().text;
  EXPECT_EQ(wv2::runtime().record->scripts_ready, 1) << "created before the script's handler ran";
  (*view)->load("velmora://localhost/");
  const auto& navigations = wv2::runtime().record->navigations;
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_TRUE(navigations[0].script_ready);
}

// The runtime reads more "WEBVIEW2_" variables than any list kept here, and
// Windows finds a variable by its name in any case.
TEST_F(Win32WebViewCreation, StableBuildsRemoveEveryRuntimeOverrideVariableFirst) {
  const std::vector<std::wstring> overrides = {
      L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER", L"WEBVIEW2_CHANNEL_SEARCH_KIND",
      L"WEBVIEW2_RELEASE_CHANNELS",           L"WEBVIEW2_SOMETHING_NEW",            L"WebView2_Default_Background_Color",
      L"webview2_user_data_folder"};
  const std::vector<std::wstring> others = {L"VELMORA_WEBVIEW2_LOG", L"XWEBVIEW2_ARGUMENTS", L"WEBVIEW2"};
  auto sorted = [](std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const bool browser_tools : {false, true}) {
    SCOPED_TRACE(browser_tools ? "pre-release" : "stable");
    wv2::runtime() = wv2::Runtime{};
    for (const auto& name : overrides) SetEnvironmentVariableW(name.c_str(), L"--remote-debugging-port=9222");
    for (const auto& name : others) SetEnvironmentVariableW(name.c_str(), L"kept");
    auto view = create(browser_tools);
    ASSERT_TRUE(view) << view.error().text;
    EXPECT_EQ(sorted(wv2::runtime().record->overrides_seen), browser_tools ? sorted(overrides) : std::vector<std::wstring>{})
        << "what the runtime saw when the environment was created";
    for (const auto& name : overrides) {
      SCOPED_TRACE(narrow(name));
      EXPECT_EQ(GetEnvironmentVariableW(name.c_str(), nullptr, 0) > 0, browser_tools);
      SetEnvironmentVariableW(name.c_str(), nullptr);
    }
    for (const auto& name : others) {
      SCOPED_TRACE(narrow(name));
      wchar_t value[8] = {};
      EXPECT_EQ(GetEnvironmentVariableW(name.c_str(), value, 8), 4u);
      EXPECT_EQ(std::wstring(value), L"kept");
      SetEnvironmentVariableW(name.c_str(), nullptr);
    }
  }
}

// Only a missing runtime is told as one; every failure names its HRESULT.
TEST_F(Win32WebViewCreation, FailuresNameTheirHresultAndOnlyAMissingRuntimeCountsAsOne) {
  struct Case {
    const char* name;
    std::function<void(wv2::Runtime&)> arrange;
    const char* code;
    bool no_runtime;
  };
  const Case cases[] = {
      {"runtime not found", [](wv2::Runtime& rt) { rt.fail = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }, "0x80070002",
       true},
      {"runtime uninstalled", [](wv2::Runtime& rt) { rt.fail = HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED); },
       "0x8007064e", true},
      {"data folder refused", [](wv2::Runtime& rt) { rt.fail = E_ACCESSDENIED; }, "0x80070005", false},
      {"controller refused", [](wv2::Runtime& rt) { rt.fail_controller = E_ACCESSDENIED; }, "0x80070005", false},
      {"page script refused", [](wv2::Runtime& rt) { rt.fail_script = E_UNEXPECTED; }, "0x8000ffff", false},
      {"no answer in time", [](wv2::Runtime& rt) { rt.never_answers = true; }, "0x800705b4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wv2::runtime() = wv2::Runtime{};
    c.arrange(wv2::runtime());
    // Only the runtime that never answers waits out its limit.
    auto view = create(false, wv2::runtime().never_answers ? std::chrono::milliseconds(200) : std::chrono::seconds(60));
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().no_runtime, c.no_runtime);
    EXPECT_NE(view.error().text.find(c.code), std::string::npos) << view.error().text;
    EXPECT_TRUE(wv2::runtime().record->navigations.empty());
  }
}

// The runtime is COM: a thread outside a single-threaded apartment is
// refused, with the code the documentation gives for each.
TEST_F(Win32WebViewCreation, AThreadOutsideASingleThreadedApartmentIsRefused) {
  enum class Apartment { None, NoneBesideAMultithreadedOne, Multithreaded };
  struct Case {
    const char* name;
    Apartment apartment;
    const char* code;
  };
  const Case cases[] = {
      {"no COM", Apartment::None, "0x800401f0"},                                      // CO_E_NOTINITIALIZED
      {"no COM, another thread in the MTA", Apartment::NoneBesideAMultithreadedOne, "0x800401f0"},
      {"multithreaded apartment", Apartment::Multithreaded, "0x80010106"},            // RPC_E_CHANGED_MODE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<win32::WebViewError> error;
    auto attempt = [&] {
      auto view = win32::WebView::create(nullptr, L"", wv2::create_environment, win32::WebViewOptions{});
      if (!view) error = view.error();
    };
    std::thread([&] {
      if (c.apartment == Apartment::None) return attempt();
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      if (c.apartment == Apartment::Multithreaded) attempt();
      else std::thread(attempt).join();  // the process has a multithreaded apartment meanwhile
      CoUninitialize();
    }).join();
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->no_runtime);
    EXPECT_NE(error->text.find(c.code), std::string::npos) << error->text;
  }
}

// The loader ships beside the program: without it the install is damaged,
// whether or not a runtime is there.
TEST(Win32WebViewLoader, AMissingOrBrokenLoaderIsADamagedInstallNotAMissingRuntime) {
  fakes::TempDir folder("velmora-loader-");
  std::filesystem::create_directories(folder / "broken");
  std::ofstream(folder / "broken" / "WebView2Loader.dll") << "not a program library";
  for (const char* name : {"missing", "broken"}) {
    SCOPED_TRACE(name);
    auto loader = win32::load_loader(folder / name);
    ASSERT_FALSE(loader);
    EXPECT_FALSE(loader.error().no_runtime);
    EXPECT_NE(loader.error().text.find("HRESULT 0x8007"), std::string::npos) << loader.error().text;
  }
}

// The view in a real main window follows its size, DPI, visibility and focus.
TEST_F(Win32WebView, TheViewFollowsTheWindow) {
  WindowConfig config;
  config.visible = false;
  win32::MainWindow window(config, win32::WindowHooks{[](std::function<void()> task) -> Status {
                                                        task();
                                                        return {};
                                                      },
                                                      {}, {}});
  ASSERT_NE(window.native(), nullptr);
  auto record = std::make_shared<wv2::Record>();
  auto created = wv2::make_view(record);
  window.attach(std::make_unique<win32::WebView>(win32::WebViewOptions{},
                                                 ComPtr<ICoreWebView2Environment>::adopt(created.environment),
                                                 ComPtr<ICoreWebView2Controller>::adopt(created.controller)));
  wv2::run_pending();
  auto client = [&] {
    RECT r{};
    GetClientRect(window.native(), &r);
    return r;
  };
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  ASSERT_TRUE(record->bounds);
  EXPECT_TRUE(same(*record->bounds, client()));
  EXPECT_EQ(record->visible, false);

  ShowWindow(window.native(), SW_SHOW);
  EXPECT_EQ(record->visible, true);

  // A move to a monitor at twice the scale: the system suggests a larger rect.
  RECT suggested{10, 20, 10 + 1000, 20 + 1400};
  SendMessageW(window.native(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_TRUE(same(*record->bounds, client()));
  EXPECT_GT(record->bounds->right, 900);

  ShowWindow(window.native(), SW_MINIMIZE);
  EXPECT_EQ(record->visible, false);
  ShowWindow(window.native(), SW_RESTORE);
  EXPECT_EQ(record->visible, true);

  // Focus on the window goes on into the page: after Alt+Tab, a restore from the tray.
  struct FocusCase {
    const char* name;
    int show;
    int moves;
  };
  for (const auto& c : {FocusCase{"shown", SW_SHOW, 1}, FocusCase{"minimised", SW_MINIMIZE, 0},
                        FocusCase{"restored", SW_RESTORE, 1}}) {
    SCOPED_TRACE(c.name);
    ShowWindow(window.native(), c.show);
    const int before = record->focus_moves;
    SendMessageW(window.native(), WM_SETFOCUS, 0, 0);
    EXPECT_EQ(record->focus_moves, before + c.moves);
  }
  const int before_activation = record->focus_moves;
  SendMessageW(window.native(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_LE(record->focus_moves, before_activation + 1) << "one move per focus, not one per message";

  ShowWindow(window.native(), SW_HIDE);
  EXPECT_EQ(record->visible, false);
}

}  // namespace
}  // namespace velmora::framework::testing
