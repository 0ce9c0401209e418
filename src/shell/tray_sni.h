#pragma once
// The tray on Linux: a StatusNotifierItem with a com.canonical.dbusmenu menu,
// served over GDBus. Its calls arrive on the GLib main context that is the
// thread's default when the tray is built (the main loop's).
#include <gio/gio.h>

#include <memory>

#include "shell/tray.h"

namespace velmora::shell::tray {

// On `connection`, or the session bus when it is null. A tray built while no
// StatusNotifierWatcher owns its name on that bus is not shown (TrayIcon::not_shown)
// until one appears; it registers again whenever the watcher restarts.
std::shared_ptr<TrayBackend> make_sni_backend(GDBusConnection* connection = nullptr);

}  // namespace velmora::shell::tray
