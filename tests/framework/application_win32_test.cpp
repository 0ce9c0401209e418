// The Windows backend with a real top-level window and its message loop.
// Cases that end a quit run in a child process of their own: the quitting
// flag is process-wide.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "fakes/webview2_win32.h"
#include "harness/quit_fixture.h"
#include "framework/application.h"
#include "framework/single_instance.h"
#include "framework/updater_install.h"
#include "framework/window_win32.h"
#include "shell/main_window.h"
#include "shell/run_events.h"
#include "shell/window.h"
#include "state/preferences.h"
#include "util/steady_now.h"

namespace velmora::framework::testing {
namespace {

constexpr const char* kRestartEventVar = "VELMORA_TEST_RESTART_EVENT";
constexpr const char* kRestartArg = "two words \"quoted\\\" end\\";

std::shared_ptr<Application> make_app(AppConfig config = {}) {
  auto app = create_application(std::move(config));
  if (!app) ADD_FAILURE() << app.error();
  return app ? *app : nullptr;
}

// Physical pixels of a logical length at scale s.
std::uint32_t px(double logical, double s) { return static_cast<std::uint32_t>(std::lround(logical * s)); }
LONG px_signed(double logical, double s) { return static_cast<LONG>(std::lround(logical * s)); }

HWND native(AppHandle& app) { return std::dynamic_pointer_cast<win32::MainWindow>(app.window("main"))->native(); }

RECT window_rect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

RECT work_area(HWND window) {
  MONITORINFO info{sizeof info};
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

void expect_centred(HWND window) {
  const RECT r = window_rect(window), area = work_area(window);
  EXPECT_NEAR(r.left - area.left, area.right - r.right, 1);
  if (r.bottom - r.top <= area.bottom - area.top) {
    EXPECT_NEAR(r.top - area.top, area.bottom - r.bottom, 1);
  }
}

TEST(Win32Window, OpensAtItsLogicalClientSizeCentredInTheWorkArea) {
  AppConfig config;
  config.window.visible = false;
  auto app = make_app(std::move(config));
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->window("other"));
  auto window = app->window("main");
  HWND hwnd = native(*app);
  const double s = GetDpiForWindow(hwnd) / 96.0;
  EXPECT_EQ(window->scale_factor().value(), s);
  EXPECT_EQ(window->work_area_height().value(), static_cast<std::uint32_t>(work_area(hwnd).bottom - work_area(hwnd).top));
  auto inner = window->inner_size().value(), outer = window->outer_size().value();
  EXPECT_EQ(inner.width, px(460, s));
  EXPECT_EQ(inner.height, px(650, s));
  EXPECT_GT(outer.height, inner.height) << "the outer size holds the title bar";
  EXPECT_GE(outer.width, inner.width);
  expect_centred(hwnd);
  EXPECT_FALSE(window->is_visible());

  ASSERT_TRUE(window->set_inner_size(500, 520));
  inner = window->inner_size().value();
  EXPECT_EQ(inner.width, px(500, s));
  EXPECT_EQ(inner.height, px(520, s));
  ASSERT_TRUE(window->move_to(10, 20));
  EXPECT_EQ(window_rect(hwnd).left, px_signed(10, s));
  EXPECT_EQ(window_rect(hwnd).top, px_signed(20, s));
  ASSERT_TRUE(window->center());
  expect_centred(hwnd);
  EXPECT_FALSE(window->set_inner_size(0, 500));

  ASSERT_TRUE(window->present());
  EXPECT_TRUE(window->is_visible());
  ASSERT_TRUE(window->hide());
  EXPECT_FALSE(window->is_visible());
}

// The placement reads the real frame: a window taller than the work area
// ends with its outer height at the allowed height, inside the work area.
TEST(Win32Window, PlacementFitsATallWindowIntoTheWorkArea) {
  AppConfig config;
  config.window.visible = false;
  auto app = make_app(std::move(config));
  ASSERT_TRUE(app);
  auto window = app->window("main");
  HWND hwnd = native(*app);
  const RECT area = work_area(hwnd);
  const double s = window->scale_factor().value();
  const double allowed = std::max((area.bottom - area.top) / s - 16, 480.0);
  ASSERT_TRUE(window->set_inner_size(460, allowed + 100));
  ASSERT_GT(window->outer_size().value().height / s, allowed);

  shell::place_main_window(*window);
  EXPECT_NEAR(window->outer_size().value().height / s, allowed, 1);
  EXPECT_EQ(window->inner_size().value().width, px(460, s));
  expect_centred(hwnd);
  EXPECT_GE(window_rect(hwnd).top, area.top);
}

// A window event handler that keeps what it saw.
struct SeenEvents {
  std::vector<WindowEvent> events;
  WindowEventHandler handler(bool refuse_close) {
    return [this, refuse_close](WindowEvent& e) {
      if (refuse_close && e.kind == WindowEventKind::CloseRequested) e.prevent_close();
      events.push_back(e);
    };
  }
  std::vector<bool> focus() const {
    std::vector<bool> out;
    for (const auto& e : events) {
      if (e.kind == WindowEventKind::Focused) out.push_back(e.focused);
    }
    return out;
  }
  int count(WindowEventKind kind) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.kind == kind; }));
  }
};

TEST(Win32Window, ActivationIsTheFocusEventAndADpiChangeTakesTheSuggestedRect) {
  AppConfig config;
  config.window.visible = false;  // no activation of its own
  auto app = make_app(std::move(config));
  ASSERT_TRUE(app);
  SeenEvents seen;
  app->window("main")->on_event(seen.handler(false));
  HWND hwnd = native(*app);
  // The default handling may activate the window for real as well: only the
  // last focus event counts.
  for (auto [state, gained] : {std::pair{WA_ACTIVE, true}, {WA_INACTIVE, false}, {WA_CLICKACTIVE, true}}) {
    SendMessageW(hwnd, WM_ACTIVATE, state, 0);
    ASSERT_FALSE(seen.focus().empty());
    EXPECT_EQ(seen.focus().back(), gained) << "WM_ACTIVATE " << state;
  }

  RECT suggested{30, 40, 30 + 700, 40 + 600};
  EXPECT_EQ(SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
  const RECT now = window_rect(hwnd);
  EXPECT_EQ(now.left, 30);
  EXPECT_EQ(now.top, 40);
  EXPECT_EQ(now.right - now.left, 700);
  EXPECT_EQ(seen.count(WindowEventKind::ScaleFactorChanged), 1);
}

TEST(Win32Window, ARefusedCloseOnlyHidesAndTheLoopRunsOn) {
  fakes::QuitFixture q;  // preferences missing: minimise to the tray
  auto app = make_app();
  ASSERT_TRUE(app);
  shell::setup_main_window(app, q.core);
  HWND hwnd = native(*app);
  ASSERT_TRUE(IsWindowVisible(hwnd));
  ASSERT_TRUE(app->post_to_main([&] {
    EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    app->request_exit(3);
  }));
  EXPECT_EQ(app->run(), 3) << "the close must not have ended the loop";
  EXPECT_EQ(q.queue->checkpoints, 0);
}

TEST(Win32Window, AnUnhandledCloseHidesAndEndsTheLoop) {
  auto app = make_app();
  ASSERT_TRUE(app);
  ASSERT_TRUE(PostMessageW(native(*app), WM_CLOSE, 0, 0));
  EXPECT_EQ(app->run(), 0);
  EXPECT_FALSE(app->window("main")->is_visible());
}

TEST(Win32RunLoop, RunsTasksOnTheMainThreadAndEndsWithTheCodeAsked) {
  std::vector<std::pair<RunEventKind, std::optional<int>>> run_events;
  AppConfig config;
  config.window.visible = false;
  config.on_run = [&](const std::shared_ptr<AppHandle>&, RunEvent& e) {
    run_events.emplace_back(e.kind, e.code);
    if (e.kind == RunEventKind::ExitRequested && !e.code) e.prevent_exit();
  };
  auto app = make_app(std::move(config));
  ASSERT_TRUE(app);
  const auto main_id = std::this_thread::get_id();

  bool inline_ran = false;
  ASSERT_TRUE(app->run_on_main([&] { inline_ran = true; }));
  EXPECT_TRUE(inline_ran) << "on the main thread the task runs at once";

  std::vector<int> order;
  std::thread::id ran_on;
  std::thread other([&] {
    EXPECT_FALSE(app->on_main_thread());
    // Many tasks for one wake-up, in the order posted.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(app->run_on_main([&, i] { order.push_back(i); }));
    EXPECT_TRUE(app->run_on_main([&] { ran_on = std::this_thread::get_id(); }));
    EXPECT_TRUE(app->emit_to("main", "velmora://tracker", "{}")) << "dropped, never waits";
    EXPECT_TRUE(app->window("main")->show()) << "posted, not waited for";
    app->request_exit(std::nullopt);  // refused by the handler
    app->request_exit(42);
  });
  EXPECT_EQ(app->run(), 42);
  other.join();

  EXPECT_EQ(ran_on, main_id);
  ASSERT_EQ(order.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_TRUE(app->window("main")->is_visible());
  using K = RunEventKind;
  EXPECT_EQ(run_events, (std::vector<std::pair<K, std::optional<int>>>{
                            {K::ExitRequested, std::nullopt}, {K::ExitRequested, 42}, {K::Exit, std::nullopt}}));
  EXPECT_FALSE(app->post_to_main([] {})) << "nothing runs after the loop ended";
  EXPECT_FALSE(app->request_exit(0));
}

TEST(Win32RunLoop, ASecondStartIsHandedToTheMainThreadAndShowsTheWindow) {
  AppConfig config;
  config.window.visible = false;
  auto app = make_app(std::move(config));
  ASSERT_TRUE(app);
  std::random_device rd;
  const std::string id = "com.velmora.test.app." + std::to_string(rd()) + std::to_string(rd());

  std::vector<std::string> args;
  bool on_main = false;
  auto first = single_instance::start(id, {{"first"}, "C:\\"}, [app, &args, &on_main](single_instance::Launch l) {
    (void)app->post_to_main([app, l, &args, &on_main] {
      on_main = app->on_main_thread();
      shell::on_second_instance(app, l.args, l.cwd);
      args = l.args;
      app->request_exit(0);
    });
  });
  ASSERT_TRUE(first.guard) << first.error;
  std::thread second([&] {
    auto outcome = single_instance::start(id, {{"velmora", "--minimized"}, "C:\\"}, nullptr);
    EXPECT_TRUE(outcome.handed_over) << outcome.error;
  });
  EXPECT_EQ(app->run(), 0);
  second.join();
  EXPECT_TRUE(on_main);
  EXPECT_EQ(args, (std::vector<std::string>{"velmora", "--minimized"}));
  EXPECT_TRUE(app->window("main")->is_visible());
}

// Started by the restart test: tells it which arguments it got.
TEST(Win32RestartChild, SignalsItsParent) {
  const char* name = std::getenv(kRestartEventVar);
  if (!name) GTEST_SKIP() << "started by Win32RunLoop.ARestartStartsTheProgramAgainWithItsArguments";
  auto args = updater::running_arguments();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], kRestartArg);
  if (args.size() == 2 && args[1] == kRestartArg) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    ASSERT_TRUE(event);
    SetEvent(event);
    CloseHandle(event);
  }
}

TEST(Win32RunLoop, ARestartStartsTheProgramAgainWithItsArguments) {
  if (std::getenv(kRestartEventVar)) GTEST_SKIP();
  std::random_device rd;
  const std::string name = "velmora-test-restart-" + std::to_string(rd());
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_TRUE(event);
  AppConfig config;
  config.window.visible = false;
  config.args = {"velmora", "--gtest_filter=Win32RestartChild.*", kRestartArg};
  std::optional<int> asked;
  config.on_run = [&](const std::shared_ptr<AppHandle>&, RunEvent& e) {
    if (e.kind == RunEventKind::ExitRequested) asked = e.code;
  };
  auto app = make_app(std::move(config));
  ASSERT_TRUE(app);
  SetEnvironmentVariableA(kRestartEventVar, name.c_str());
  ASSERT_TRUE(app->restart());
  const int code = app->run();
  SetEnvironmentVariableA(kRestartEventVar, nullptr);
  EXPECT_EQ(asked, kRestartExitCode);
  EXPECT_EQ(code, 0) << "the program was started again";
  // The limit only turns a hang into a failure.
  EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0) << "the new process did not get its arguments";
  CloseHandle(event);
}

// The doubles behind the loader beside this program, which the
// application loads as it would the real one.
fakes::webview2::Runtime& loader_runtime() {
  auto get = reinterpret_cast<fakes::webview2::Runtime* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"WebView2Loader.dll"), "VelmoraFakeRuntime")));
  if (!get) std::abort();  // the application has not loaded the loader
  return *get();
}
long loader_live_objects() {
  auto get = reinterpret_cast<long (*)()>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"WebView2Loader.dll"), "VelmoraFakeLiveObjects")));
  return get ? get() : -1;
}
// Calls of the host that no double models, since the loader was loaded.
std::size_t loader_unmodelled_calls() {
  auto get = reinterpret_cast<std::size_t (*)()>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"WebView2Loader.dll"), "VelmoraFakeUnmodelledCalls")));
  return get ? get() : 1;
}

bool in_single_threaded_apartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

// The thread that makes the application enters a single-threaded apartment
// for it and leaves it with it; a thread already in another kind of
// apartment cannot host the web view, which is a failed start.
TEST(Win32Apartment, TheMainThreadEntersASingleThreadedApartmentForTheApplication) {
  (void)make_app();  // the loader is in once an application has started
  struct Case {
    const char* name;
    bool multi_threaded_before;  // else in no apartment
    bool starts;
  };
  for (const Case c : {Case{"no apartment yet", false, true}, Case{"multi-threaded already", true, false}}) {
    SCOPED_TRACE(c.name);
    const long host_objects = framework::win32::live_com_objects.load(), runtime_objects = loader_live_objects();
    std::thread([&] {
      if (c.multi_threaded_before) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      AppConfig config;
      config.window.visible = false;
      auto app = create_application(std::move(config));
      ASSERT_EQ(static_cast<bool>(app), c.starts) << (app ? "" : app.error().text);
      if (app) {
        EXPECT_TRUE(in_single_threaded_apartment());
        const auto& record = *loader_runtime().record;
        ASSERT_FALSE(record.navigations.empty());
        EXPECT_EQ(record.navigations.back().view, record.views) << "this application's view never navigated";
        EXPECT_TRUE(record.navigations.back().script_ready);
        app->reset();
        EXPECT_FALSE(in_single_threaded_apartment()) << "the apartment was not left";
        EXPECT_EQ(record.bad_removals, 0) << "a handler was removed with another's token";
        EXPECT_EQ(record.handlers(), 0) << "handlers outlived the application";
      } else {
        EXPECT_FALSE(app.error().no_web_runtime);
        EXPECT_NE(app.error().text.find("HRESULT 0x80010106"), std::string::npos) << app.error().text;
      }
      if (c.multi_threaded_before) CoUninitialize();
    }).join();
    EXPECT_EQ(framework::win32::live_com_objects.load(), host_objects) << "a COM object of the host outlived it";
    EXPECT_EQ(loader_live_objects(), runtime_objects) << "a COM object of the runtime outlived the host";
  }
  EXPECT_EQ(loader_unmodelled_calls(), 0u) << "the host called what no double models";
}

// A lost browser process takes the view with it: a new view with the app's
// page, again and again when the losses are far apart. A view made again
// and lost soon after, or a view that cannot be made again, loses the
// window: told once, and the loop ends with code 1.
TEST(Win32WebViewRecovery, ALostBrowserGetsANewViewUnlessTheLastOneWasLostSoon) {
  using std::chrono::minutes;
  struct Case {
    const char* name;
    std::vector<minutes> lost_at;
    bool new_view_fails;
    int new_views;
    const char* told;  // none: the agent runs on
  };
  const Case cases[] = {
      {"lost twice far apart", {minutes(0), minutes(6)}, false, 2, nullptr},
      {"lost twice in quick succession", {minutes(0), minutes(4)}, false, 1, "ended again"},
      {"far apart, then soon after", {minutes(0), minutes(6), minutes(7)}, false, 2, "ended again"},
      {"new view refused", {minutes(0)}, true, 0, "0x80070005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> told;
    util::SteadyTime clock;
    AppConfig config;
    config.window.visible = false;
    config.now = [&clock] { return clock; };
    config.on_window_lost = [&](const StartError& e) { told.push_back(e.text); };
    auto app = make_app(std::move(config));
    ASSERT_TRUE(app);
    auto& rt = loader_runtime();
    auto record = rt.record;
    const int environments = record->environments;
    const util::SteadyTime start = clock;
    // Each loss is a task of its own, after the view made for the one before.
    std::function<void(std::size_t)> lose_browser = [&](std::size_t i) {
      if (i == c.lost_at.size()) {
        app->request_exit(7);
        return;
      }
      if (i > 0) {
        EXPECT_TRUE(told.empty());
        ASSERT_FALSE(record->navigations.empty());
        EXPECT_EQ(record->navigations.back().uri, L"velmora://localhost/");
        EXPECT_EQ(record->navigations.back().view, record->views) << "not the new view's page";
        EXPECT_TRUE(record->navigations.back().script_ready);
      }
      clock = start + c.lost_at[i];
      if (c.new_view_fails) rt.fail = E_ACCESSDENIED;
      auto args = fakes::webview2::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
      ASSERT_TRUE(record->on_failed);
      record->on_failed->Invoke(nullptr, args.p);
      (void)app->post_to_main([&lose_browser, i] { lose_browser(i + 1); });
    };
    ASSERT_TRUE(app->post_to_main([&] { lose_browser(0); }));
    EXPECT_EQ(app->run(), c.told ? 1 : 7);
    EXPECT_EQ(record->environments, environments + c.new_views);
    EXPECT_EQ(record->bad_removals, 0) << "a handler was removed with another's token";
    if (c.told) {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
    } else {
      EXPECT_EQ(told, std::vector<std::string>{});
    }
    app.reset();
    rt = fakes::webview2::Runtime{};
  }
}

// An exit asked for while a view is being made (here a close of the window)
// is answered at once: the runtime that never answers is not waited for, and
// the exit is no lost window.
TEST(Win32WebViewRecovery, AnExitAskedForWhileAViewIsMadeIsAnsweredAtOnce) {
  (void)make_app();  // the loader is in once an application has started
  for (const bool first_view : {true, false}) {
    SCOPED_TRACE(first_view ? "the first view" : "a view made again");
    std::vector<std::pair<RunEventKind, std::optional<int>>> run_events;
    std::vector<std::string> told;
    AppConfig config;
    config.window.visible = false;
    config.on_run = [&](const std::shared_ptr<AppHandle>&, RunEvent& e) { run_events.emplace_back(e.kind, e.code); };
    config.on_window_lost = [&](const StartError& e) { told.push_back(e.text); };
    auto& rt = loader_runtime();
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<Application> app;
    if (first_view) {
      // The close waits in the queue from the moment the window exists.
      rt.never_answers = true;
      HHOOK hook = SetWindowsHookExW(
          WH_CBT,
          [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
            wchar_t name[64] = {};
            if (code == HCBT_CREATEWND && GetClassNameW(reinterpret_cast<HWND>(wparam), name, 64) &&
                std::wstring_view(name) == L"VelmoraMainWindow") {
              PostMessageW(reinterpret_cast<HWND>(wparam), WM_CLOSE, 0, 0);
            }
            return CallNextHookEx(nullptr, code, wparam, lparam);
          },
          nullptr, GetCurrentThreadId());
      ASSERT_TRUE(hook);
      app = make_app(std::move(config));
      UnhookWindowsHookEx(hook);
    } else {
      app = make_app(std::move(config));
      ASSERT_TRUE(app);
      ASSERT_TRUE(app->post_to_main([&] {
        rt.never_answers = true;
        auto args = fakes::webview2::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        rt.record->on_failed->Invoke(nullptr, args.p);
        // Behind the task that makes the new view, and handled while it waits.
        PostMessageW(native(*app), WM_CLOSE, 0, 0);
      }));
    }
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "waited for the runtime";
    using K = RunEventKind;
    EXPECT_EQ(run_events, (std::vector<std::pair<K, std::optional<int>>>{{K::ExitRequested, std::nullopt},
                                                                          {K::Exit, std::nullopt}}));
    EXPECT_EQ(told, std::vector<std::string>{}) << "an exit is no lost window";
    app.reset();
    rt = fakes::webview2::Runtime{};
  }
}

enum class Trigger {
  SessionEnd,
  SessionEndFromAnotherThread,
  SessionEndDuringSetUp,
  SessionEndDuringQuit,
  SessionEndCancelled,
  Outside,
  Close,
  CloseTwice,
  CodedExit,
  AfterInstaller,
  UpdateDeclined
};

// The tray's quit ends the process at once when the loop has ended before
// it: held here until the case has printed what it saw.
class HeldExit : public shell::QuitHost {
 public:
  HeldExit(std::shared_ptr<shell::QuitHost> inner, std::shared_future<void> release)
      : inner_(std::move(inner)), release_(std::move(release)) {}
  std::shared_ptr<core::Core> core_to_prepare() override { return inner_->core_to_prepare(); }
  bool request_exit(int code) override { return inner_->request_exit(code); }
  void exit_now(int code) override {
    release_.wait();
    inner_->exit_now(code);
  }

 private:
  std::shared_ptr<shell::QuitHost> inner_;
  std::shared_future<void> release_;
};

// Runs the application with the shell's handlers until it exits, then ends
// the process with its code, having printed what the quit did.
[[noreturn]] void run_quit_case(Trigger trigger, bool minimize_to_tray) {
  fakes::QuitFixture q;
  if (!minimize_to_tray && !q.quit_on_close()) std::_Exit(90);
  AppConfig config;
  bool visible_at_exit = false;
  int exit_requests = 0;
  config.on_run = [&](const std::shared_ptr<AppHandle>& app, RunEvent& event) {
    if (event.kind == RunEventKind::ExitRequested) ++exit_requests;
    shell::on_run_event(app, event);
    if (event.kind == RunEventKind::Exit) visible_at_exit = app->window("main")->is_visible();
  };
  auto created = create_application(std::move(config));
  if (!created) std::_Exit(91);
  auto app = *created;
  // Set-up offers Core to a quit first and manages it last.
  shell::offer_core_for_quit(*app, q.core);
  if (trigger != Trigger::SessionEndDuringSetUp) app->state().manage(q.core);
  shell::setup_main_window(app, q.core);
  HWND hwnd = native(*app);

  switch (trigger) {
    case Trigger::SessionEnd:
      (void)app->post_to_main([&] {
        const LRESULT answer = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        // Windows may end the process from here on: the quit must be done.
        std::fprintf(stderr, "answer=%d prepared=%d\n", static_cast<int>(answer), q.queue->checkpoints);
      });
      break;
    case Trigger::SessionEndFromAnotherThread:
      // As Windows sends them: handled inside the run loop's wait for a
      // message, with nothing else to wake that wait.
      for (MSG msg; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&msg);
      ValidateRect(hwnd, nullptr);
      std::thread([hwnd] {
        SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        // The limit only turns a hang into a failure.
        Sleep(60'000);
        std::_Exit(93);
      }).detach();
      break;
    case Trigger::SessionEndDuringSetUp: {
      // Where set-up waits on the system its window's messages are handled.
      const LRESULT answer = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
      SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
      std::fprintf(stderr, "answer=%d prepared=%d\n", static_cast<int>(answer), q.queue->checkpoints);
      app->state().manage(q.core);
      break;
    }
    case Trigger::SessionEndDuringQuit:
      q.capture_running(true);  // the tray's quit waits for it while the session ends
      (void)app->post_to_main([&] {
        std::promise<void> printed;
        shell::quit_task(util::blocking_pool(),
                         std::make_shared<HeldExit>(shell::quit_host(app), printed.get_future().share()));
        q.f.events->wait_past(0);  // the quit is preparing
        std::thread capture_ends([&] {
          while (shell::QUITTING.waiting() == 0) std::this_thread::yield();
          q.end_capture();
        });
        SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0);
        SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
        std::fprintf(stderr, "prepared=%d\n", q.queue->checkpoints);
        std::fflush(stderr);
        printed.set_value();
        capture_ends.join();
      });
      break;
    case Trigger::SessionEndCancelled:
      // The user (or another program) cancels the logoff after the query.
      (void)app->post_to_main([&] {
        const LRESULT answer = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        SendMessageW(hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
        // Queued behind anything the two messages asked the loop for.
        (void)app->post_to_main([&, answer] {
          std::fprintf(stderr, "answer=%d exit_requests=%d prepared=%d quitting=%d\n", static_cast<int>(answer),
                       exit_requests, q.queue->checkpoints, shell::QUITTING.load());
          app->request_exit(std::nullopt);
        });
      });
      break;
    case Trigger::Outside:
      app->request_exit(std::nullopt);
      break;
    case Trigger::Close:
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
      break;
    case Trigger::CloseTwice:
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
      break;
    case Trigger::CodedExit:
      app->request_exit(5);
      break;
    case Trigger::AfterInstaller:
      // The update's install task, once the installer started, on a pool thread.
      std::thread([weak = std::weak_ptr<AppHandle>(app)] {
        updater::restart_after_install(weak, nullptr)();
        std::_Exit(94);  // came back: the run loop could not be asked
      }).detach();
      break;
    case Trigger::UpdateDeclined:
      // The update's install task, whose installer's elevation prompt the user declines.
      std::thread([&q, weak = std::weak_ptr<AppHandle>(app)] {
        auto installer = updater::run_installer(
            [weak] {
              if (auto live = weak.lock()) shell::prepare_before_install(*live);
            },
            [](const std::filesystem::path&, const std::wstring&) -> unsigned long { return ERROR_CANCELLED; });
        const bool installed = static_cast<bool>(installer->install("MZ package"));
        std::fprintf(stderr, "installed=%d quitting=%d prepared=%d\n", installed, shell::QUITTING.load(),
                     q.queue->checkpoints);
        // Later the agent is asked to end from outside: still a whole quit.
        if (auto live = weak.lock()) live->request_exit(std::nullopt);
      }).detach();
      break;
  }
  const int code = app->run();
  std::fprintf(stderr, "checkpoints=%d visible=%d\n", q.queue->checkpoints, visible_at_exit);
  std::fflush(stderr);
  std::error_code ignored;
  std::filesystem::remove_all(q.folder.path(), ignored);  // _Exit runs no destructor
  std::_Exit(code);
}

struct QuitCase {
  const char* name;
  Trigger trigger;
  bool minimize_to_tray;
  int code;
  const char* output;
};

class Win32Quit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(Win32Quit, EndsInOneOrderlyQuit) {
  const QuitCase& c = GetParam();
  EXPECT_EXIT(run_quit_case(c.trigger, c.minimize_to_tray), ::testing::ExitedWithCode(c.code), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Win32Quit,
    ::testing::Values(
        // The quit is prepared before WM_ENDSESSION returns, once.
        QuitCase{"SessionEnd", Trigger::SessionEnd, true, 0, "answer=1 prepared=1\\s+checkpoints=1 visible=1"},
        // The loop, woken inside the sent WM_ENDSESSION, is left once it returns.
        QuitCase{"SessionEndFromAnotherThread", Trigger::SessionEndFromAnotherThread, true, 0, "checkpoints=1"},
        // Core is not managed yet, and the quit prepares it all the same; the loop never starts.
        QuitCase{"SessionEndDuringSetUp", Trigger::SessionEndDuringSetUp, true, 0,
                 "answer=1 prepared=1\\s+checkpoints=1"},
        // The tray's quit may end the process once the loop has ended: only
        // what happened before WM_ENDSESSION returned counts.
        QuitCase{"SessionEndDuringAQuit", Trigger::SessionEndDuringQuit, true, 0, "prepared=1"},
        // Nothing changes until the end is certain: a cancelled one leaves the agent running.
        QuitCase{"SessionEndCancelled", Trigger::SessionEndCancelled, true, 0,
                 "answer=1 exit_requests=0 prepared=0 quitting=0\\s+checkpoints=1"},
        QuitCase{"OutsideRequest", Trigger::Outside, true, 0, "checkpoints=1 visible=1"},
        QuitCase{"CloseWithoutMinimising", Trigger::Close, false, 0, "checkpoints=1 visible=1"},
        QuitCase{"TwoCloses", Trigger::CloseTwice, false, 0, "checkpoints=1"},
        QuitCase{"CodedExit", Trigger::CodedExit, true, 5, "checkpoints=1"},
        // The installer starts the new program: this one ends by the loop's own exit.
        QuitCase{"AfterTheInstallerStarted", Trigger::AfterInstaller, true, 0, "checkpoints=1 visible=1"},
        // A declined installer leaves the agent as it was: the later exit is a quit that prepares again.
        QuitCase{"AfterADeclinedUpdate", Trigger::UpdateDeclined, true, 0,
                 "installed=0 quitting=0 prepared=1\\s+checkpoints=2 visible=1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::framework::testing
