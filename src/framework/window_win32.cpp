#include "framework/window_win32.h"

#include <algorithm>
#include <cmath>

#include "util/wide.h"

namespace velmora::framework::win32 {
namespace {

constexpr wchar_t kClassName[] = L"VelmoraMainWindow";
constexpr WORD kIconResource = 32512;
constexpr double kBaseDpi = USER_DEFAULT_SCREEN_DPI;

util::Err<std::string> fail(std::string text) { return util::Err{std::move(text)}; }
util::Err<std::string> system_fail(const char* what) {
  return fail(std::string(what) + " failed: " + std::to_string(GetLastError()));
}

DWORD style_of(const WindowConfig& config) {
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!config.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}

int physical(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / kBaseDpi)); }

util::Result<MONITORINFO, std::string> monitor_of(HWND window) {
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  if (!monitor) return fail("the window is on no monitor");
  MONITORINFO info{sizeof info};
  if (!GetMonitorInfoW(monitor, &info)) return system_fail("GetMonitorInfoW");
  return info;
}

void register_class(WNDPROC proc) {
  WNDCLASSEXW wc{sizeof wc};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(kIconResource));
  if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(kIconResource));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // fails harmlessly when registered before
}

}  // namespace

MainWindow::MainWindow(const WindowConfig& config, WindowHooks hooks)
    : main_thread_(GetCurrentThreadId()),
      hooks_(std::move(hooks)),
      min_width_(config.min_width),
      min_height_(config.min_height) {
  register_class(proc);
  const DWORD style = style_of(config);
  // Created hidden at no size: its DPI, known only once it exists, gives its size.
  window_ = CreateWindowExW(0, kClassName, util::to_wide(config.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                            0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window_) return;
  const UINT dpi = GetDpiForWindow(window_);
  const SIZE outer = outer_for(physical(config.width, dpi), physical(config.height, dpi));
  SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (config.center) (void)center();
  if (config.visible) ShowWindow(window_, SW_SHOWNORMAL);
}

MainWindow::~MainWindow() {
  view_.reset();  // before its parent window goes
  if (!window_) return;
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

SIZE MainWindow::outer_for(int client_width, int client_height) const {
  RECT rect{0, 0, client_width, client_height};
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
  AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, GetDpiForWindow(window_));
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void MainWindow::attach(std::unique_ptr<WebView> view) {
  view_.reset();  // the old controller is closed before a new one takes the window
  view_ = std::move(view);
  if (!view_) return;
  fit_view();
  view_->set_visible(IsWindowVisible(window_) && !IsIconic(window_));
}

// The view fills the client area, in physical pixels; a minimised window shows none.
void MainWindow::fit_view() {
  if (!view_) return;
  RECT client{};
  GetClientRect(window_, &client);
  view_->fit(client);
}

LRESULT CALLBACK MainWindow::proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, msg, wparam, lparam);
  if (!self->window_) self->window_ = window;  // messages sent before CreateWindowExW returns
  return self->handle(msg, wparam, lparam);
}

LRESULT MainWindow::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CLOSE: {
      WindowEvent event{WindowEventKind::CloseRequested};
      deliver(event);
      if (!event.close_prevented) {
        // The window lives as long as the application; only the run loop ends.
        ShowWindow(window_, SW_HIDE);
        if (hooks_.unhandled_close) hooks_.unhandled_close();
      }
      return 0;
    }
    case WM_ACTIVATE: {
      WindowEvent event{WindowEventKind::Focused};
      event.focused = LOWORD(wparam) != WA_INACTIVE;
      deliver(event);
      break;
    }
    case WM_SETFOCUS:
      // Keys go to the page, not the empty frame around it: after Alt+Tab, a restore, a click.
      if (view_ && !IsIconic(window_)) view_->focus();
      break;
    case WM_SIZE: {
      if (view_) {
        view_->set_visible(wparam != SIZE_MINIMIZED && IsWindowVisible(window_));
        if (wparam != SIZE_MINIMIZED) fit_view();
      }
      WindowEvent event{WindowEventKind::Resized};
      deliver(event);
      break;
    }
    case WM_SHOWWINDOW:
      if (view_) view_->set_visible(wparam && !IsIconic(window_));
      break;
    case WM_MOVE: {
      if (view_) view_->parent_moved();
      WindowEvent event{WindowEventKind::Moved};
      deliver(event);
      break;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      // The same physical size on the new monitor sends no WM_SIZE.
      fit_view();
      WindowEvent event{WindowEventKind::ScaleFactorChanged};
      deliver(event);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      const UINT dpi = GetDpiForWindow(window_);
      const SIZE min = outer_for(physical(min_width_, dpi), physical(min_height_, dpi));
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = POINT{min.cx, min.cy};
      return 0;
    }
    case WM_QUERYENDSESSION:
      // Nothing changes yet: the user or another program may still cancel the
      // end, and WM_ENDSESSION with FALSE then finds the agent as it was.
      return TRUE;
    case WM_ENDSESSION:
      // The process may be ended as soon as this returns.
      if (wparam && hooks_.session_ending) hooks_.session_ending();
      return 0;
    case WM_DESTROY: {
      WindowEvent event{WindowEventKind::Destroyed};
      deliver(event);
      break;
    }
  }
  return DefWindowProcW(window_, msg, wparam, lparam);
}

// Off the main thread a call would wait for the main thread to answer the
// window's messages: post it instead, so no caller ever waits on that thread.
Status MainWindow::act(std::function<void(HWND)> step) {
  if (on_main()) {
    step(window_);
    return {};
  }
  return hooks_.post([this, step = std::move(step)] { step(window_); });
}

Status MainWindow::show() { return act([](HWND w) { ShowWindow(w, SW_SHOW); }); }
Status MainWindow::hide() { return act([](HWND w) { ShowWindow(w, SW_HIDE); }); }
Status MainWindow::unminimize() {
  return act([](HWND w) {
    if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  });
}
Status MainWindow::set_focus() { return act([](HWND w) { SetForegroundWindow(w); }); }
Status MainWindow::present() {
  return act([](HWND w) {
    ShowWindow(w, IsIconic(w) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(w);
  });
}

bool MainWindow::is_visible() { return IsWindowVisible(window_) != FALSE; }

util::Result<double, std::string> MainWindow::scale_factor() {
  if (!MonitorFromWindow(window_, MONITOR_DEFAULTTONULL)) return fail("the window is on no monitor");
  const UINT dpi = GetDpiForWindow(window_);
  if (dpi == 0) return system_fail("GetDpiForWindow");
  return dpi / kBaseDpi;
}

util::Result<std::uint32_t, std::string> MainWindow::work_area_height() {
  auto monitor = monitor_of(window_);
  if (!monitor) return fail(monitor.error());
  return static_cast<std::uint32_t>(std::max(0L, monitor->rcWork.bottom - monitor->rcWork.top));
}

util::Result<PhysicalSize, std::string> MainWindow::outer_size() {
  RECT rect;
  if (!GetWindowRect(window_, &rect)) return system_fail("GetWindowRect");
  return PhysicalSize{static_cast<std::uint32_t>(rect.right - rect.left),
                      static_cast<std::uint32_t>(rect.bottom - rect.top)};
}

util::Result<PhysicalSize, std::string> MainWindow::inner_size() {
  RECT rect;
  if (!GetClientRect(window_, &rect)) return system_fail("GetClientRect");
  return PhysicalSize{static_cast<std::uint32_t>(rect.right), static_cast<std::uint32_t>(rect.bottom)};
}

Status MainWindow::set_inner_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) return fail("not a window size");
  return act([this, width, height](HWND w) {
    const UINT dpi = GetDpiForWindow(w);
    const SIZE outer = outer_for(physical(width, dpi), physical(height, dpi));
    SetWindowPos(w, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

Status MainWindow::center() {
  if (!on_main()) return hooks_.post([this] { (void)center(); });
  auto monitor = monitor_of(window_);
  if (!monitor) return fail(monitor.error());
  RECT rect;
  if (!GetWindowRect(window_, &rect)) return system_fail("GetWindowRect");
  const RECT& area = monitor->rcWork;
  const LONG x = area.left + std::max(0L, ((area.right - area.left) - (rect.right - rect.left)) / 2);
  const LONG y = area.top + std::max(0L, ((area.bottom - area.top) - (rect.bottom - rect.top)) / 2);
  if (!SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return system_fail("SetWindowPos");
  }
  return {};
}

Status MainWindow::move_to(int x, int y) {
  return act([x, y](HWND w) {
    const UINT dpi = GetDpiForWindow(w);
    SetWindowPos(w, nullptr, physical(x, dpi), physical(y, dpi), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

}  // namespace velmora::framework::win32
