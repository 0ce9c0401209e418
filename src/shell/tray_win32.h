#pragma once
// The tray on Windows: a notification-area icon (Shell_NotifyIconW) owned by a
// hidden window of the main thread, which also carries its menu's commands.
#include <functional>
#include <memory>
#include <vector>

#include "shell/notify.h"
#include "shell/tray.h"

namespace velmora::shell::tray {

// The class name of the hidden window that owns the icon.
inline constexpr wchar_t kTrayWindowClass[] = L"VelmoraTrayWindow";
// The command of menu entry i is kFirstMenuCommand + i.
inline constexpr unsigned kFirstMenuCommand = 1000;

// Shell_NotifyIconW(message, data), data being a NOTIFYICONDATAW; tests put
// a shell that is not there yet in its place.
using NotifyIconCall = std::function<bool(unsigned long message, void* data)>;

struct Win32TrayOptions {
  NotifyIconCall notify_icon;  // Shell_NotifyIconW when empty
  // Shows `menu` (an HMENU) at a screen point, returns once it closed with
  // the chosen entry's command or 0 (TrackPopupMenu when empty); tests
  // record where it would open and pick an entry.
  std::function<unsigned(void* menu, int x, int y)> open_menu;
  // The shell may be busy at logon: a first add that fails is tried again
  // after each of these pauses, about a minute in all.
  std::vector<unsigned> add_retry_ms{1'000, 2'000, 4'000, 8'000, 15'000, 30'000};
};

// Without a taskbar at start (Explorer not running) the icon is built but not
// shown; it shows itself on a later try or when the taskbar announces itself.
std::shared_ptr<TrayBackend> make_win32_tray_backend(Win32TrayOptions options = {});

// Capture notifications as balloons from the tray icon; fails while no icon exists.
std::shared_ptr<notify::Notifier> make_balloon_notifier();

}  // namespace velmora::shell::tray
