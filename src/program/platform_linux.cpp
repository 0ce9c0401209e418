#include "program/platform.h"
#include "shell/notify_dbus.h"
#include "shell/tray_sni.h"

namespace velmora::program {

std::shared_ptr<shell::tray::TrayBackend> tray_backend() { return shell::tray::make_sni_backend(); }
std::shared_ptr<shell::notify::Notifier> desktop_notifier() { return shell::notify::make_dbus_notifier(); }
// WebKitGTK is linked in, and without a window there is no box to show: the log says why.
void tell_window_failed(std::string_view, bool) {}

}  // namespace velmora::program
