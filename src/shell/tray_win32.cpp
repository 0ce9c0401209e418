#include "shell/tray_win32.h"

#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>

#include <atomic>
#include <mutex>

#include "diag/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace velmora::shell::tray {
namespace {

constexpr UINT kCallbackMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr std::string_view kShellTarget = "velmora_desktop_lib::shell";

// The live icon's window, for balloons from other threads.
std::atomic<HWND> g_icon_window{nullptr};

template <std::size_t N>
void copy_wide(wchar_t (&out)[N], std::string_view text) {
  // A tip or balloon field holds N - 1 UTF-16 units and its terminator.
  std::u16string wide = util::utf8_to_utf16(util::truncate_utf16_units(text, N - 1));
  std::size_t i = 0;
  for (; i < wide.size() && i + 1 < N; ++i) out[i] = static_cast<wchar_t>(wide[i]);
  out[i] = L'\0';
}

std::string last_error(std::string_view what) { return std::string(what) + " failed (" + std::to_string(GetLastError()) + ")"; }

HICON make_icon(const Image& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!colour) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t at = 0; at + 4 <= image.rgba.size(); at += 4) {
    out[at] = image.rgba[at + 2];
    out[at + 1] = image.rgba[at + 1];
    out[at + 2] = image.rgba[at];
    out[at + 3] = image.rgba[at + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

struct Win32Menu : NativeMenu {
  HMENU menu = nullptr;
  std::vector<TrayMenuEntry> entries;
  ~Win32Menu() override {
    if (menu) DestroyMenu(menu);
  }
};

class Win32TrayIcon : public TrayIcon {
 public:
  Win32TrayIcon(TrayIconSpec spec, Win32TrayOptions options)
      : options_(std::move(options)),
        on_menu_(std::move(spec.on_menu)),
        on_icon_(std::move(spec.on_icon)),
        tooltip_(std::move(spec.tooltip)) {
    menu_.reset(static_cast<Win32Menu*>(spec.menu.release()));
    if (spec.icon) icon_ = make_icon(*spec.icon);
  }

  ~Win32TrayIcon() override {
    remove();
    if (window_) {
      KillTimer(window_, kAddRetryTimer);
      DestroyWindow(window_);
    }
    if (icon_) DestroyIcon(icon_);
  }

  framework::Status start() {
    static const ATOM registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &Win32TrayIcon::proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kTrayWindowClass;
      return RegisterClassExW(&wc);
    }();
    if (!registered) return util::Err{last_error("RegisterClassExW")};
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window: a message-only one never hears TaskbarCreated.
    window_ = CreateWindowExW(0, kTrayWindowClass, L"Velmora", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (!window_) return util::Err{last_error("CreateWindowExW")};
    std::lock_guard lock(mutex_);
    // No taskbar yet, or a busy one: tried again later, and when it announces itself.
    if (!add()) {
      not_shown_ = last_error("Shell_NotifyIconW");
      retry_later();
    }
    return {};
  }

  std::optional<std::string> not_shown() const override {
    std::lock_guard lock(mutex_);
    return not_shown_;
  }

  void remove() override {
    std::lock_guard lock(mutex_);
    if (removed_) return;
    removed_ = true;
    if (!window_) return;
    // Even when no add succeeded: one that timed out may have landed all the same.
    NOTIFYICONDATAW data = base();
    notify(NIM_DELETE, data);
    HWND ours = window_;
    g_icon_window.compare_exchange_strong(ours, nullptr);
  }

  framework::Status set_icon(const std::optional<Image>& image) override {
    HICON next = image ? make_icon(*image) : nullptr;
    if (image && !next) return util::Err{last_error("CreateIconIndirect")};
    std::lock_guard lock(mutex_);
    std::swap(icon_, next);
    NOTIFYICONDATAW data = base();
    data.uFlags = NIF_ICON;
    data.hIcon = icon_;
    // An icon not shown yet takes its current image when it is added.
    const bool ok = !shown() || notify(NIM_MODIFY, data);
    if (next) DestroyIcon(next);
    if (!ok) return util::Err{last_error("Shell_NotifyIconW")};
    return {};
  }

  framework::Status set_tooltip(const std::string& text) override {
    std::lock_guard lock(mutex_);
    tooltip_ = text;
    NOTIFYICONDATAW data = base();
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    copy_wide(data.szTip, tooltip_);
    if (shown() && !notify(NIM_MODIFY, data)) return util::Err{last_error("Shell_NotifyIconW")};
    return {};
  }

  framework::Status set_menu(std::unique_ptr<NativeMenu> menu) override {
    menu_.reset(static_cast<Win32Menu*>(menu.release()));
    return {};
  }

 private:
  static constexpr UINT_PTR kAddRetryTimer = 1;

  NOTIFYICONDATAW base() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kIconId;
    return data;
  }

  // mutex_ held for the rest below.
  bool shown() const { return !not_shown_ && !removed_; }

  bool notify(DWORD message, NOTIFYICONDATAW& data) const {
    return options_.notify_icon ? options_.notify_icon(message, &data) : Shell_NotifyIconW(message, &data) != FALSE;
  }

  bool add() {
    NOTIFYICONDATAW data = base();
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = icon_;
    copy_wide(data.szTip, tooltip_);
    // The shell refuses to add an icon it still holds: TaskbarCreated also
    // comes on DPI and theme changes, and an add that timed out may have
    // landed. Such an icon takes the whole state instead.
    if (!notify(NIM_ADD, data)) {
      const DWORD why = GetLastError();
      if (!notify(NIM_MODIFY, data)) {
        SetLastError(why);  // the add's failure is the one to report
        return false;
      }
    }
    data.uVersion = NOTIFYICON_VERSION_4;
    // A shell that keeps the old messages sends no WM_CONTEXTMENU.
    version_4_ = notify(NIM_SETVERSION, data);
    g_icon_window = window_;
    return true;
  }

  void retry_later() {
    if (retries_ >= options_.add_retry_ms.size()) return;
    SetTimer(window_, kAddRetryTimer, options_.add_retry_ms[retries_++], nullptr);
  }

  // A later try, or the taskbar announced itself: a restarted one holds none
  // of the earlier icons, one that changed its DPI or theme still does.
  void add_again(bool announced) {
    std::lock_guard lock(mutex_);
    if (removed_ || (!announced && !not_shown_)) return;
    if (!add()) {
      not_shown_ = last_error("Shell_NotifyIconW");
      if (announced) {
        diag::warn(kShellTarget, "tray not created", {{"error", *not_shown_}});
        retries_ = 0;  // a taskbar just started may still be busy
      }
      retry_later();
      return;
    }
    KillTimer(window_, kAddRetryTimer);
    // The creation logged "tray not created"; this is its happy end.
    if (not_shown_) diag::info(kShellTarget, "tray created");
    not_shown_.reset();
  }

  // At the point the shell gives: the click, or the icon itself for the keyboard.
  void show_menu(POINT at) {
    // Posted tasks run inside the menu's modal loop and may replace menu_:
    // the menu on screen stays alive and the chosen id is read from it.
    const std::shared_ptr<Win32Menu> shown = menu_;
    if (!shown || !shown->menu) return;
    SetForegroundWindow(window_);  // or the menu would not close on a click elsewhere
    constexpr UINT kFlags = TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY;
    const UINT chosen =
        options_.open_menu ? options_.open_menu(shown->menu, at.x, at.y)
                           : static_cast<UINT>(TrackPopupMenu(shown->menu, kFlags, at.x, at.y, 0, window_, nullptr));
    PostMessageW(window_, WM_NULL, 0, 0);  // or the next menu may close at once
    give_focus_back();  // first: a window that the entry shows keeps the focus
    run(*shown, chosen);
  }

  // The menu's UI is over: the keyboard focus goes back to the notification area.
  void give_focus_back() {
    std::lock_guard lock(mutex_);
    if (!shown()) return;
    NOTIFYICONDATAW data = base();
    notify(NIM_SETFOCUS, data);
  }

  void run(const Win32Menu& menu, UINT id) {
    if (id < kFirstMenuCommand) return;
    const std::size_t index = id - kFirstMenuCommand;
    if (index >= menu.entries.size()) return;
    const auto& entry = menu.entries[index];
    if (entry.kind == EntryKind::Item && entry.enabled && on_menu_) on_menu_(entry.id);
  }

  // Under NOTIFYICON_VERSION_4 a right click sends WM_RBUTTONUP and then
  // WM_CONTEXTMENU, which the keyboard sends too, with the anchor in wparam;
  // a left click ends in NIN_SELECT, Enter on the icon in NIN_KEYSELECT.
  void icon_event(UINT message, WPARAM wparam) {
    using K = IconEvent::Kind;
    bool version_4 = false;
    {
      std::lock_guard lock(mutex_);
      version_4 = version_4_;
    }
    std::optional<IconEvent> event;
    std::optional<POINT> menu_at;
    switch (message) {
      case NIN_SELECT:
      case NIN_KEYSELECT: event = IconEvent{K::Click, MouseButton::Left}; break;
      case WM_LBUTTONUP:
        if (!version_4) event = IconEvent{K::Click, MouseButton::Left};
        break;
      case WM_LBUTTONDBLCLK: event = IconEvent{K::DoubleClick, MouseButton::Left}; break;
      case WM_RBUTTONDBLCLK: event = IconEvent{K::DoubleClick, MouseButton::Right}; break;
      case WM_MBUTTONUP: event = IconEvent{K::Click, MouseButton::Middle}; break;
      case WM_MOUSEMOVE: event = IconEvent{K::Move, MouseButton::Left}; break;
      case WM_RBUTTONUP:
        event = IconEvent{K::Click, MouseButton::Right};
        if (!version_4) {
          POINT cursor{};
          GetCursorPos(&cursor);
          menu_at = cursor;
        }
        break;
      case WM_CONTEXTMENU:
        if (version_4) menu_at = POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
        break;
      default: break;
    }
    if (event && on_icon_) on_icon_(*event);
    if (menu_at) show_menu(*menu_at);
  }

  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
      if (message == kCallbackMessage) {
        self->icon_event(LOWORD(lparam), wparam);
        return 0;
      }
      if (message == WM_TIMER && wparam == kAddRetryTimer) {
        KillTimer(window, kAddRetryTimer);
        self->add_again(false);
        return 0;
      }
      if (message == self->taskbar_created_ && message != 0) {
        self->add_again(true);
        return 0;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  const Win32TrayOptions options_;
  std::function<void(std::string_view)> on_menu_;
  std::function<void(const IconEvent&)> on_icon_;
  std::shared_ptr<Win32Menu> menu_;  // shared with the menu on screen
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;

  // What remove() may touch from another thread.
  mutable std::mutex mutex_;
  std::optional<std::string> not_shown_;
  bool removed_ = false;
  bool version_4_ = false;
  std::size_t retries_ = 0;
  std::string tooltip_;
  HICON icon_ = nullptr;
};

class Win32Backend : public TrayBackend {
 public:
  explicit Win32Backend(Win32TrayOptions options) : options_(std::move(options)) {}

  util::Result<std::unique_ptr<NativeMenu>, std::string> build_menu(
      const std::vector<TrayMenuEntry>& entries) override {
    auto menu = std::make_unique<Win32Menu>();
    menu->menu = CreatePopupMenu();
    if (!menu->menu) return util::Err{last_error("CreatePopupMenu")};
    menu->entries = entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      BOOL ok = FALSE;
      if (e.kind == EntryKind::Separator) {
        ok = AppendMenuW(menu->menu, MF_SEPARATOR, 0, nullptr);
      } else {
        std::u16string label = util::utf8_to_utf16(e.label);
        std::wstring wide(label.begin(), label.end());
        ok = AppendMenuW(menu->menu, MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED), kFirstMenuCommand + i,
                         wide.c_str());
      }
      if (!ok) return util::Err{last_error("AppendMenuW")};
    }
    return std::unique_ptr<NativeMenu>(std::move(menu));
  }

  util::Result<std::unique_ptr<TrayIcon>, std::string> build_tray(TrayIconSpec spec) override {
    auto icon = std::make_unique<Win32TrayIcon>(std::move(spec), options_);
    if (auto started = icon->start(); !started) return util::Err{started.error()};
    return std::unique_ptr<TrayIcon>(std::move(icon));
  }

 private:
  Win32TrayOptions options_;
};

class BalloonNotifier : public notify::Notifier {
 public:
  framework::Status show(const std::string& title, const std::string& body) override {
    HWND window = g_icon_window.load();
    if (!window) return util::Err{std::string("no tray icon")};
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kIconId;
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    copy_wide(data.szInfoTitle, title);
    copy_wide(data.szInfo, body);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return util::Err{last_error("Shell_NotifyIconW")};
    return {};
  }
};

}  // namespace

std::shared_ptr<TrayBackend> make_win32_tray_backend(Win32TrayOptions options) {
  return std::make_shared<Win32Backend>(std::move(options));
}

std::shared_ptr<notify::Notifier> make_balloon_notifier() { return std::make_shared<BalloonNotifier>(); }

}  // namespace velmora::shell::tray
