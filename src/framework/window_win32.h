#pragma once
// The main window on Windows: a top-level window holding the web view, which
// follows its size, visibility and focus. Its methods act at once on the
// main thread and are posted from any other; sizes can be read anywhere.
#include <windows.h>

#include <functional>
#include <memory>

#include "framework/application.h"
#include "framework/webview_win32.h"

namespace velmora::framework::win32 {

// What the window needs of its application.
struct WindowHooks {
  std::function<Status(std::function<void()>)> post;  // to the main thread
  std::function<void()> unhandled_close;               // a close that no handler refused
  std::function<void()> session_ending;                // WM_ENDSESSION TRUE: returns once the run loop is done
};

class MainWindow : public HandlerWindow {
 public:
  // Main thread; check native() for success.
  MainWindow(const WindowConfig& config, WindowHooks hooks);
  ~MainWindow() override;

  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status present() override;
  bool is_visible() override;

  util::Result<double, std::string> scale_factor() override;
  util::Result<std::uint32_t, std::string> work_area_height() override;
  util::Result<PhysicalSize, std::string> outer_size() override;
  util::Result<PhysicalSize, std::string> inner_size() override;
  Status set_inner_size(double width, double height) override;
  Status center() override;
  Status move_to(int x, int y) override;

  HWND native() const { return window_; }
  // Main thread: the window holds the view from now on and lays it out;
  // none closes the one it held.
  void attach(std::unique_ptr<WebView> view);
  WebView* web_view() const { return view_.get(); }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);
  Status act(std::function<void(HWND)> step);
  bool on_main() const override { return GetCurrentThreadId() == main_thread_; }
  Status post(std::function<void()> task) override { return hooks_.post(std::move(task)); }
  // The outer size for a client area of this many physical pixels.
  SIZE outer_for(int client_width, int client_height) const;
  void fit_view();

  DWORD main_thread_;
  WindowHooks hooks_;
  int min_width_;  // logical
  int min_height_;
  HWND window_ = nullptr;
  std::unique_ptr<WebView> view_;
};

}  // namespace velmora::framework::win32
