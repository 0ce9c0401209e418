#pragma once
// The desktop services set-up hands to the shell, one backend per platform.
#include <memory>
#include <string_view>

#include "shell/notify.h"
#include "shell/tray.h"

namespace velmora::program {

std::shared_ptr<shell::tray::TrayBackend> tray_backend();
std::shared_ptr<shell::notify::Notifier> desktop_notifier();
// Tells the user, and waits until they have read it, that the web view's
// runtime must be installed first (Windows: the WebView2 Runtime).
void tell_web_runtime_missing(std::string_view product);

}  // namespace velmora::program
