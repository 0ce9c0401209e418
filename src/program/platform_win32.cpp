#include "program/platform.h"
#include "shell/tray_win32.h"

namespace velmora::program {

std::shared_ptr<shell::tray::TrayBackend> tray_backend() { return shell::tray::make_win32_tray_backend(); }
// A balloon of the tray icon: there is no notification service of its own.
std::shared_ptr<shell::notify::Notifier> desktop_notifier() { return shell::tray::make_balloon_notifier(); }

}  // namespace velmora::program
