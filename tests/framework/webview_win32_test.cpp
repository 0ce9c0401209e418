// The Windows web view host against test doubles of the WebView2 runtime:
// what it answers, whom it lets call, where it lets the view go, and how it
// follows the window. No runtime can be installed here.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes/webview2_win32.h"
#include "framework/app_wiring.h"
#include "framework/assets.h"
#include "framework/webview_win32.h"
#include "framework/window_win32.h"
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

  explicit Host(bool browser_tools = false) {
    auto created = wv2::make_view(record);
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
    view = std::make_unique<win32::WebView>(std::move(options),
                                            ComPtr<ICoreWebView2Environment>::adopt(created.environment),
                                            ComPtr<ICoreWebView2Controller>::adopt(created.controller));
  }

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

TEST(Win32WebView, AnswersTheAppsRequestsAsTheSharedFunctionDoes) {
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

TEST(Win32WebView, ServesTheAssetTableWithItsPolicyNotFoundAndTraversalAlike) {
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

TEST(Win32WebView, ServesEveryProductionAssetByteForByteAsTheGtkPathDoes) {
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

TEST(Win32WebView, TakesCallsOnlyFromTheAppsTopDocumentAndAnswersThatDocument) {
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

TEST(Win32WebView, AnAnswerForAPageThatWasReplacedIsDropped) {
  Host host;
  host.message("velmora://localhost/", R"({"id":1,"cmd":"tracker_snapshot","args":{}})");
  ASSERT_EQ(host.calls.size(), 1u);
  host.new_document();
  host.calls[0].reply({true, "null"});
  host.run_posted();
  EXPECT_TRUE(host.page_got().empty());
}

TEST(Win32WebView, ListenersGetEventsUntilTheTopDocumentChanges) {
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

TEST(Win32WebView, RefusesPopupsAndNavigationAwayFromTheApp) {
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

TEST(Win32WebView, StableBuildsTurnTheBrowsersOwnToolsOff) {
  struct Case {
    bool browser_tools;
    int expected;  // -1: left at the runtime's default
  };
  for (const Case c : {Case{false, 0}, Case{true, -1}}) {
    SCOPED_TRACE(c.browser_tools);
    Host host(c.browser_tools);
    EXPECT_EQ(host.record->context_menus, c.expected);
    EXPECT_EQ(host.record->dev_tools, c.expected);
    EXPECT_EQ(host.record->status_bar, c.expected);
    EXPECT_EQ(host.record->accelerator_keys, c.expected);
  }
}

TEST(Win32WebView, AddsThePageScriptOnceAndFiltersOnlyTheAppsOrigin) {
  Host host;
  ASSERT_EQ(host.record->scripts.size(), 1u);
  const std::string script = narrow(host.record->scripts[0]);
  EXPECT_NE(script.find("__VELMORA_DESKTOP__"), std::string::npos);
  EXPECT_NE(script.find("chrome.webview"), std::string::npos);
  EXPECT_EQ(script.find("velmoraMock"), std::string::npos);
  EXPECT_EQ(host.record->filters, std::vector<std::wstring>{L"velmora://localhost/*"});
  host.view->load("velmora://localhost/index.html");
  EXPECT_EQ(host.record->navigations, std::vector<std::wstring>{L"velmora://localhost/index.html"});
  host.view.reset();
  EXPECT_TRUE(host.record->closed);
  EXPECT_FALSE(host.record->on_message) << "handlers outlived the host";
}

// Creation through the loader's function, with the doubles as the runtime.
struct Win32WebViewCreation : ::testing::Test {
  HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  void SetUp() override { wv2::runtime() = wv2::Runtime{}; }
  void TearDown() override {
    DestroyWindow(parent);
    wv2::runtime() = wv2::Runtime{};
  }
  auto create() {
    return win32::WebView::create(parent, L"C:\\data\\EBWebView", wv2::create_environment, win32::WebViewOptions{});
  }
};

TEST_F(Win32WebViewCreation, RegistersTheAppSchemeAsSecureWithAnAuthority) {
  auto view = create();
  ASSERT_TRUE(view) << view.error().text;
  const auto& r = *wv2::runtime().record;
  EXPECT_EQ(r.scheme, L"velmora");
  EXPECT_TRUE(r.scheme_secure);
  EXPECT_TRUE(r.scheme_authority);
  EXPECT_EQ(r.target_version, VELMORA_WEBVIEW2_TARGET_VERSION);
  EXPECT_EQ(r.data_folder, L"C:\\data\\EBWebView");
  EXPECT_EQ(r.parent, parent);
}

TEST_F(Win32WebViewCreation, FailuresNameTheirHresultAndOnlyTheRuntimesCountAsMissing) {
  wv2::runtime().fail = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto no_runtime = create();
  ASSERT_FALSE(no_runtime);
  EXPECT_TRUE(no_runtime.error().no_runtime);
  EXPECT_NE(no_runtime.error().text.find("0x80070002"), std::string::npos) << no_runtime.error().text;

  wv2::runtime() = wv2::Runtime{};
  wv2::runtime().fail_controller = E_ACCESSDENIED;
  auto no_controller = create();
  ASSERT_FALSE(no_controller);
  EXPECT_FALSE(no_controller.error().no_runtime);
  EXPECT_NE(no_controller.error().text.find("0x80070005"), std::string::npos) << no_controller.error().text;
}

TEST(Win32WebViewLoader, AMissingLoaderIsAMissingRuntime) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  auto loader = win32::load_loader(std::filesystem::path(temp) / "velmora-no-loader-here");
  ASSERT_FALSE(loader);
  EXPECT_TRUE(loader.error().no_runtime);
  EXPECT_NE(loader.error().text.find("HRESULT 0x8007"), std::string::npos) << loader.error().text;
}

// The view in a real main window follows its size, DPI, visibility and focus.
TEST(Win32WebViewWindow, TheViewFollowsTheWindow) {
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

  const int focus_before = record->focus_moves;
  SendMessageW(window.native(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(record->focus_moves, focus_before + 1);

  ShowWindow(window.native(), SW_HIDE);
  EXPECT_EQ(record->visible, false);
}

}  // namespace
}  // namespace velmora::framework::testing
