#include "framework/window_gtk.h"

#include <gtk/gtk.h>

#include <cmath>

namespace velmora::framework::gtk {
namespace {

util::Err<std::string> fail(std::string text) { return util::Err{std::move(text)}; }

// A copy of the icon's pixels, or null when they do not fill its size.
GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  const std::size_t size = std::size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.width > 4096 || icon.height > 4096 || icon.rgba.size() < size) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), size);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

util::Result<GdkMonitor*, std::string> monitor_of(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (!native) return fail("the window is not realised");
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
  if (!monitor) return fail("the window is on no monitor");
  return monitor;
}

}  // namespace

struct MainWindow::Signals {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    WindowEvent event{WindowEventKind::CloseRequested};
    self->deliver(event);
    if (!event.close_prevented) {
      gtk_widget_hide(GTK_WIDGET(self->window_));
      if (self->on_unhandled_close_) self->on_unhandled_close_();
    }
    return TRUE;  // the window object lives as long as the application
  }
  static gboolean focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    WindowEvent event{WindowEventKind::Focused};
    event.focused = focus->in != 0;
    static_cast<MainWindow*>(data)->deliver(event);
    return FALSE;
  }
  static gboolean configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    WindowEvent event{WindowEventKind::Resized};
    static_cast<MainWindow*>(data)->deliver(event);
    return FALSE;
  }
  static void scale(GObject*, GParamSpec*, gpointer data) {
    WindowEvent event{WindowEventKind::ScaleFactorChanged};
    static_cast<MainWindow*>(data)->deliver(event);
  }
};

MainWindow::MainWindow(const WindowConfig& config, WebViewOptions view, std::function<void()> on_unhandled_close)
    : main_thread_(std::this_thread::get_id()),
      post_(view.post),
      on_unhandled_close_(std::move(on_unhandled_close)),
      view_(std::make_unique<WebView>(std::move(view))) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config.title.c_str());
  if (GdkPixbuf* icon = config.icon ? icon_pixbuf(*config.icon) : nullptr) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), view_->widget());
  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::delete_event), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(Signals::focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(Signals::focus), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::configure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(Signals::scale), this);
  gtk_widget_show(view_->widget());
  gtk_widget_realize(GTK_WIDGET(window_));
  view_->load(config.url);
  if (config.visible) gtk_widget_show(GTK_WIDGET(window_));
}

MainWindow::~MainWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

Status MainWindow::act(void (*step)(GtkWindow*)) {
  if (on_main()) {
    step(window_);
    return {};
  }
  return post_([this, step] { step(window_); });
}

Status MainWindow::show() { return act([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }); }
Status MainWindow::hide() { return act([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }); }
Status MainWindow::unminimize() { return act([](GtkWindow* w) { gtk_window_deiconify(w); }); }
Status MainWindow::set_focus() { return act([](GtkWindow* w) { gtk_window_present(w); }); }
Status MainWindow::present() {
  return act([](GtkWindow* w) {
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_deiconify(w);
    gtk_window_present(w);
  });
}

bool MainWindow::is_visible() { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

// Sizes are read on the main thread only: GTK is not thread-safe.
util::Result<double, std::string> MainWindow::scale_factor() {
  if (!on_main()) return fail("window sizes are read on the main thread");
  auto monitor = monitor_of(window_);
  if (!monitor) return fail(monitor.error());
  return static_cast<double>(gdk_monitor_get_scale_factor(*monitor));
}

util::Result<std::uint32_t, std::string> MainWindow::work_area_height() {
  if (!on_main()) return fail("window sizes are read on the main thread");
  auto monitor = monitor_of(window_);
  if (!monitor) return fail(monitor.error());
  GdkRectangle area;
  gdk_monitor_get_workarea(*monitor, &area);
  return static_cast<std::uint32_t>(area.height * gdk_monitor_get_scale_factor(*monitor));
}

util::Result<PhysicalSize, std::string> MainWindow::outer_size() {
  if (!on_main()) return fail("window sizes are read on the main thread");
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!native) return fail("the window is not realised");
  GdkRectangle frame;
  gdk_window_get_frame_extents(native, &frame);
  const int s = gdk_window_get_scale_factor(native);
  return PhysicalSize{static_cast<std::uint32_t>(frame.width * s), static_cast<std::uint32_t>(frame.height * s)};
}

util::Result<PhysicalSize, std::string> MainWindow::inner_size() {
  if (!on_main()) return fail("window sizes are read on the main thread");
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
}

Status MainWindow::set_inner_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) return fail("not a window size");
  const int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
  if (on_main()) {
    gtk_window_resize(window_, w, h);
    return {};
  }
  return post_([this, w, h] { gtk_window_resize(window_, w, h); });
}

Status MainWindow::center() {
  if (!on_main()) return post_([this] { (void)center(); });
  auto monitor = monitor_of(window_);
  if (!monitor) return fail(monitor.error());
  GdkRectangle area, frame;
  gdk_monitor_get_workarea(*monitor, &area);
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window_)), &frame);
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  // A resize is applied later: centre the size asked for plus the frame.
  const int outer_w = w + std::max(0, frame.width - gdk_window_get_width(gtk_widget_get_window(GTK_WIDGET(window_))));
  const int outer_h = h + std::max(0, frame.height - gdk_window_get_height(gtk_widget_get_window(GTK_WIDGET(window_))));
  gtk_window_move(window_, area.x + std::max(0, (area.width - outer_w) / 2),
                  area.y + std::max(0, (area.height - outer_h) / 2));
  return {};
}

Status MainWindow::move_to(int x, int y) {
  if (on_main()) {
    gtk_window_move(window_, x, y);
    return {};
  }
  return post_([this, x, y] { gtk_window_move(window_, x, y); });
}

}  // namespace velmora::framework::gtk
