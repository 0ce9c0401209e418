#include "shell/window.h"

#include "diag/log.h"
#include "shell/events.h"

namespace velmora::shell {
namespace {

error::BridgeResult<void> step(const framework::Status& status, std::string_view what) {
  if (status) return {};
  return util::Err{error::BridgeError::from_string(error::ErrorCode::Internal,
                                                   std::string(what) + ": " + status.error())};
}

}  // namespace

error::BridgeResult<void> show_main_window(framework::AppHandle& app) {
  auto window = app.window(kMainWindow);
  if (!window) return error::fail(error::ErrorCode::Internal, "main window missing");
  if (auto r = step(window->show(), "show"); !r) return r;
  if (auto r = step(window->unminimize(), "unminimize"); !r) return r;
  return step(window->set_focus(), "focus");
}

error::BridgeResult<void> hide_main_window(framework::AppHandle& app) {
  auto window = app.window(kMainWindow);
  if (!window) return error::fail(error::ErrorCode::Internal, "main window missing");
  return step(window->hide(), "hide");
}

void on_second_instance(const std::shared_ptr<framework::AppHandle>& app, std::vector<std::string> args,
                        const std::string& /*working_folder*/) {
  if (auto shown = show_main_window(*app); !shown) {
    diag::warn("velmora_desktop_lib::shell", "could not focus on second instance", {{"code", shown.error().code()}});
  }
  AppEventSink(app).emit(core::SecondInstance{std::move(args)});
}

}  // namespace velmora::shell
