#include "diag/log.h"
#include "shell/events.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace velmora::shell::tray {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::shell::tray";

void show(const Shell& shell) {
  if (auto shown = show_main_window(*shell.app); !shown) {
    diag::warn(kTarget, "tray: show failed", {{"code", shown.error().code()}});
  }
}

void send(const Shell& shell, core::TrayActionKind action) { AppEventSink(shell.app).emit(core::TrayAction{action}); }

}  // namespace

void on_menu_event(const Shell& shell, std::string_view item_id) {
  struct Route {
    std::string_view id;
    bool shows;
    core::TrayActionKind action;
  };
  static constexpr Route kRoutes[] = {
      {"start", false, core::TrayActionKind::Start},
      {"stop", false, core::TrayActionKind::Stop},
      {"change-task", true, core::TrayActionKind::ChangeTask},
      {"settings", true, core::TrayActionKind::Settings},
      {"check-updates", true, core::TrayActionKind::CheckUpdates},
      {"sign-out", false, core::TrayActionKind::SignOut},
  };
  if (item_id == "show") return show(shell);
  if (item_id == "quit") {
    if (shell.start_quit) shell.start_quit();
    return;
  }
  for (const auto& route : kRoutes) {
    if (route.id != item_id) continue;
    // A failed show is logged and the page still gets the action.
    if (route.shows) show(shell);
    send(shell, route.action);
    return;
  }
}

void on_tray_icon_event(const Shell& shell, const IconEvent& event) {
  if (event.kind == IconEvent::Kind::DoubleClick && event.button == MouseButton::Left) show(shell);
}

}  // namespace velmora::shell::tray
