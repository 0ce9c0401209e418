#pragma once
// Desktop notifications on Linux: org.freedesktop.Notifications over GDBus,
// sent without waiting. Replies arrive on the GLib main context that is the
// sending thread's default (the main loop's for the capture tick's threads).
#include <gio/gio.h>

#include <memory>

#include "shell/notify.h"

namespace velmora::shell::notify {

// On `connection`, or the session bus when it is null.
std::shared_ptr<Notifier> make_dbus_notifier(GDBusConnection* connection = nullptr);

}  // namespace velmora::shell::notify
