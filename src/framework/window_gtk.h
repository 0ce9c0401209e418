#pragma once
// A top-level GTK window holding one web view. Its methods act at once on
// the main thread and are posted from any other.
#include <memory>
#include <thread>

#include "framework/application.h"
#include "framework/webview_gtk.h"

typedef struct _GtkWindow GtkWindow;

namespace velmora::framework::gtk {

class MainWindow : public HandlerWindow {
 public:
  // Main thread. `on_unhandled_close` runs for a close that no handler refused.
  MainWindow(const WindowConfig& config, WebViewOptions view, std::function<void()> on_unhandled_close);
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

  WebView& web_view() { return *view_; }
  GtkWindow* native() const { return window_; }

 private:
  struct Signals;
  Status act(void (*step)(GtkWindow*));
  bool on_main() const override { return std::this_thread::get_id() == main_thread_; }
  Status post(std::function<void()> task) override { return post_(std::move(task)); }

  std::thread::id main_thread_;
  std::function<Status(std::function<void()>)> post_;
  std::function<void()> on_unhandled_close_;
  std::unique_ptr<WebView> view_;
  GtkWindow* window_ = nullptr;
};

}  // namespace velmora::framework::gtk
