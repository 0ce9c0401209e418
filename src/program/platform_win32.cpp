#include "program/platform.h"

#include <windows.h>

#include <string>

#include "shell/tray_win32.h"
#include "util/wide.h"

namespace velmora::program {

std::shared_ptr<shell::tray::TrayBackend> tray_backend() { return shell::tray::make_win32_tray_backend(); }
// A balloon of the tray icon: there is no notification service of its own.
std::shared_ptr<shell::notify::Notifier> desktop_notifier() { return shell::tray::make_balloon_notifier(); }

void tell_window_failed(std::string_view product, bool runtime_missing) {
  const std::string name(product);
  const std::string text =
      runtime_missing ? name + " needs the Microsoft Edge WebView2 Runtime to show its window, and it is not "
                               "installed on this computer.\n\nInstall the WebView2 Runtime from Microsoft, then start " +
                               name + " again."
                      : name + " could not open its window.\n\nStart " + name +
                            " again. If it still does not open, restart the computer and try once more. If that "
                            "does not work, reinstalling " +
                            name + " may help.";
  MessageBoxW(nullptr, util::to_wide(text).c_str(), util::to_wide(name).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace velmora::program
