#include "framework/application.h"

#include <windows.h>

#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "diag/log.h"
#include "framework/paths.h"
#include "framework/run_loop.h"
#include "framework/updater_install.h"
#include "framework/webview_win32.h"
#include "framework/window_win32.h"
#include "util/com_thread_win32.h"

namespace velmora::framework {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::framework";
constexpr wchar_t kTaskClassName[] = L"VelmoraMainThread";
constexpr UINT kRunTasks = WM_APP + 1;

// Runs the event loop on the thread that created it. Tasks from other
// threads go through a message-only window rather than the thread's queue,
// so a modal loop (a menu, a window being dragged) still runs them.
class Win32Application final : public RunLoopApplication {
 public:
  explicit Win32Application(AppConfig config)
      : RunLoopApplication(std::move(config)), main_thread_(GetCurrentThreadId()) {}

  ~Win32Application() override {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    window_.reset();
    if (!tasks_window_) return;
    // Off the main thread DestroyWindow fails: then nothing may reach this object any more.
    SetWindowLongPtrW(tasks_window_, GWLP_USERDATA, 0);
    DestroyWindow(tasks_window_);
  }

  util::Result<void, StartError> start() {
    if (FAILED(apartment_.result())) {
      return util::Err{StartError{fmt::format("the main thread could not enter a single-threaded apartment (HRESULT 0x{:08x})",
                                              static_cast<std::uint32_t>(apartment_.result()))}};
    }
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = task_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTaskClassName;
    RegisterClassExW(&wc);  // fails harmlessly when registered before
    tasks_window_ = CreateWindowExW(0, kTaskClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!tasks_window_) return util::Err{StartError{system_fail("CreateWindowExW").error}};
    SetWindowLongPtrW(tasks_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    // Hidden until its page is there: without a runtime it is never seen.
    WindowConfig hidden = config_.window;
    hidden.visible = false;
    // The window holds plain pointers back: it never outlives this object.
    window_ = std::make_shared<win32::MainWindow>(
        hidden, win32::WindowHooks{[this](std::function<void()> task) { return post_to_main(std::move(task)); },
                                   [this] { request_exit(std::nullopt); }, [this] { session_ending(); }});
    if (!window_->native()) return util::Err{StartError{system_fail("CreateWindowExW").error}};

    auto view = start_web_view();
    // An exit asked for meanwhile (the session ending) ends the start too: the loop will not run.
    if (!view && stopping()) return {};
    if (!view) return util::Err{StartError{view.error().text, view.error().no_runtime}};
    window_->attach(std::move(*view));
    window_->web_view()->load(config_.window.url);
    if (config_.window.visible) ShowWindow(window_->native(), SW_SHOWNORMAL);
    return {};
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    if (window_ && label == config_.window.label) return window_;
    return nullptr;
  }

  Status emit_to(std::string_view label, std::string_view event, const std::string& payload) override {
    if (label != config_.window.label) return {};
    return post_to_main([this, event = std::string(event), payload] {
      if (auto* view = window_->web_view()) view->emit(event, payload);
    });
  }

  Status post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (ended_) return util::Err{std::string("the run loop has ended")};
    tasks_.push_back(std::move(task));
    // One wake-up for any number of tasks: a thread's message queue is bounded.
    if (!wake_pending_) {
      if (!PostMessageW(tasks_window_, kRunTasks, 0, 0)) {
        tasks_.pop_back();
        return system_fail("PostMessageW");
      }
      wake_pending_ = true;
    }
    return {};
  }

  bool on_main_thread() const override { return GetCurrentThreadId() == main_thread_; }

  int run() override {
    while (!stopping()) {
      MSG msg;
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) {
        diag::error(kTarget, "the event loop failed", {{"error", static_cast<std::int64_t>(GetLastError())}});
        exit_code_ = 1;
        break;
      }
      if (got == 0) {
        handle_exit_request(std::nullopt);  // a WM_QUIT from elsewhere in the process
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    finish();
    return outcome();
  }

 private:
  static util::Err<std::string> system_fail(const char* what) {
    return util::Err{std::string(what) + " failed: " + std::to_string(GetLastError())};
  }

  // The loader beside this program, the view's data in the local data folder.
  util::Result<std::unique_ptr<win32::WebView>, win32::WebViewError> start_web_view() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
      if (n == 0) return util::Err{win32::WebViewError{"the program's own path is unknown", E_FAIL, false}};
      if (n < program.size()) {
        program.resize(n);
        break;
      }
      program.resize(program.size() * 2);
    }
    auto create = win32::load_loader(std::filesystem::path(program).parent_path());
    if (!create) return util::Err{create.error()};
    std::filesystem::path data;
    if (!config_.identifier.empty()) {
      auto local = paths::app_local_data_dir(config_.identifier);
      if (!local) return util::Err{win32::WebViewError{local.error(), E_FAIL, false}};
      data = *local / "EBWebView";
    }
    win32::WebViewOptions options{config_.window.label, config_.assets, config_.invoke, config_.permit,
                                  [this](std::function<void()> task) { return post_to_main(std::move(task)); },
                                  config_.browser_tools};
    options.give_up = [this] { return stopping(); };
    options.now = config_.now;
    options.on_browser_gone = [this] { (void)post_to_main([this] { replace_web_view(); }); };
    return win32::WebView::create(window_->native(), data, *create, std::move(options));
  }

  // The browser process has gone with the view: a new view, whose first
  // page is the app's. A view made again that is soon lost as well would be
  // lost again and again: then the window is lost.
  void replace_web_view() {
    window_->attach(nullptr);
    const util::SteadyTime now = config_.now();
    if (last_rebuild_ && now - *last_rebuild_ < config_.view_rebuild_spacing) {
      return window_lost(StartError{"the web view's browser process ended again"});
    }
    last_rebuild_ = now;
    auto view = start_web_view();
    if (!view && stopping()) return;  // the exit asked for meanwhile is no loss
    if (!view) return window_lost(StartError{view.error().text, view.error().no_runtime});
    window_->attach(std::move(*view));
    window_->web_view()->load(config_.window.url);
  }

  void window_lost(const StartError& error) {
    if (config_.on_window_lost) config_.on_window_lost(error);
    request_exit(1);
  }

  static LRESULT CALLBACK task_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg != kRunTasks) return DefWindowProcW(window, msg, wparam, lparam);
    if (auto* self = reinterpret_cast<Win32Application*>(GetWindowLongPtrW(window, GWLP_USERDATA))) self->run_tasks();
    return 0;
  }

  void run_tasks() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
      wake_pending_ = false;
    }
    for (auto& task : batch) {
      // Once the loop is asked to end the rest are dropped, as they are after it ended.
      if (stopping()) return;
      // An exception must not unwind through the window procedure.
      try {
        task();
      } catch (const std::exception& e) {
        diag::error(kTarget, "a task on the main thread failed", {{"error", e.what()}});
      }
    }
  }

  // The loop's GetMessageW returns only for a posted message: an exit decided
  // inside a sent one (the session's end) must wake it, or it waits for ever.
  void stop_loop() override { PostMessageW(tasks_window_, WM_NULL, 0, 0); }

  // The last run event, once, however the loop ended.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      tasks_.clear();
    }
    exit_event();
  }

  // The session ends (WM_ENDSESSION TRUE): an exit request from outside, as a
  // signal is on Linux. Windows may end the process once the message returns,
  // so the quit finishes in here: messages are handled until the run loop is
  // asked to end, then the final exit event runs.
  void session_ending() {
    if (!session_exit_asked_) {
      session_exit_asked_ = true;
      request_exit(std::nullopt);
    }
    while (!stopping()) {
      MSG msg;
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) break;
      if (got == 0) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    finish();
  }

  util::Result<void, diag::Field> start_again(std::vector<std::string> args) override {
    if (auto started = updater::start_program(updater::running_program(), args); !started) {
      return util::Err{diag::Field{"error", started.error()}};
    }
    return {};
  }

  // The web view's runtime needs a single-threaded apartment on this thread,
  // and another apartment there already fails the start: first in, last out.
  util::ComOnThisThread apartment_;
  DWORD main_thread_;
  HWND tasks_window_ = nullptr;
  std::shared_ptr<win32::MainWindow> window_;

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool wake_pending_ = false;                // guarded by mutex_
  bool ended_ = false;                       // guarded by mutex_

  bool session_exit_asked_ = false;  // main thread only
  std::optional<util::SteadyTime> last_rebuild_;  // main thread only
};

}  // namespace

util::Result<std::shared_ptr<Application>, StartError> create_application(AppConfig config) {
  if (config.automation) return util::Err{StartError{"automation mode is not available on Windows"}};
  // Real pixels on every monitor; fails harmlessly when the manifest already said so.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  auto app = std::make_shared<Win32Application>(std::move(config));
  if (auto started = app->start(); !started) return util::Err{std::move(started).error()};
  return std::shared_ptr<Application>(app);
}

}  // namespace velmora::framework
