#pragma once
// The desktop services set-up hands to the shell, one backend per platform.
#include <memory>
#include <string_view>

#include "shell/notify.h"
#include "shell/tray.h"

namespace velmora::program {

std::shared_ptr<shell::tray::TrayBackend> tray_backend();
std::shared_ptr<shell::notify::Notifier> desktop_notifier();
// Tells the user, and waits until they have read it, that the window could
// not be opened: that the web view's runtime must be installed first when it
// is missing (Windows: the WebView2 Runtime), else in plain words.
void tell_window_failed(std::string_view product, bool runtime_missing);

}  // namespace velmora::program
