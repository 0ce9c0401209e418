#pragma once
// The desktop services set-up hands to the shell, one backend per platform.
#include <memory>

#include "shell/notify.h"
#include "shell/tray.h"

namespace velmora::program {

std::shared_ptr<shell::tray::TrayBackend> tray_backend();
std::shared_ptr<shell::notify::Notifier> desktop_notifier();

}  // namespace velmora::program
