#pragma once
// The tray on Windows: a notification-area icon (Shell_NotifyIconW) owned by a
// hidden window of the main thread, which also carries its menu's commands.
#include <memory>

#include "shell/notify.h"
#include "shell/tray.h"

namespace velmora::shell::tray {

// The class name of the hidden window that owns the icon.
inline constexpr wchar_t kTrayWindowClass[] = L"VelmoraTrayWindow";
// The command of menu entry i is kFirstMenuCommand + i.
inline constexpr unsigned kFirstMenuCommand = 1000;

std::shared_ptr<TrayBackend> make_win32_tray_backend();

// Capture notifications as balloons from the tray icon; fails while no icon exists.
std::shared_ptr<notify::Notifier> make_balloon_notifier();

}  // namespace velmora::shell::tray
