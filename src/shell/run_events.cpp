#include "shell/run_events.h"

#include "core/core.h"
#include "diag/log.h"
#include "shell/tray.h"

namespace velmora::shell {
namespace {

struct OfferedCore {
  std::shared_ptr<core::Core> core;
};

std::shared_ptr<core::Core> core_to_prepare(framework::AppHandle& app) {
  if (auto core = app.state().get<core::Core>()) return core;
  auto offered = app.state().get<OfferedCore>();
  return offered ? offered->core : nullptr;
}

class AppQuitHost : public QuitHost {
 public:
  explicit AppQuitHost(std::shared_ptr<framework::AppHandle> app) : app_(std::move(app)) {}
  std::shared_ptr<core::Core> core_to_prepare() override { return shell::core_to_prepare(*app_); }
  bool request_exit(int code) override { return app_->request_exit(code); }
  void exit_now(int code) override { app_->exit_now(code); }

 private:
  std::shared_ptr<framework::AppHandle> app_;
};

void prepare_core(framework::AppHandle& app) {
  if (auto core = core_to_prepare(app)) {
    if (auto prepared = core->prepare_quit(); !prepared) {
      diag::warn("velmora_desktop_lib::shell", "prepare_quit at exit failed", {{"code", prepared.error().code()}});
    }
  }
}

}  // namespace

std::shared_ptr<QuitHost> quit_host(std::shared_ptr<framework::AppHandle> app) {
  return std::make_shared<AppQuitHost>(std::move(app));
}

void offer_core_for_quit(framework::AppHandle& app, std::shared_ptr<core::Core> core) {
  app.state().manage(std::make_shared<OfferedCore>(OfferedCore{std::move(core)}));
}

void on_run_event(const std::shared_ptr<framework::AppHandle>& app, framework::RunEvent& event,
                  Quitting& quitting, util::BlockingPool& pool) {
  switch (event.kind) {
    case framework::RunEventKind::ExitRequested:
      if (event.code || quitting.load()) return;
      event.prevent_exit();
      pool.spawn([host = quit_host(app), &quitting] { quit(*host, quitting); });
      return;
    case framework::RunEventKind::Exit:
      // The process ends soon after, without destructors: an icon left
      // behind would stay on the taskbar until the user points at it.
      tray::remove(*app);
      prepare_exit(*app, quitting);
      return;
  }
}

void prepare_exit(framework::AppHandle& app, Quitting& quitting) {
  if (!quitting.begin()) {
    // A quit is under way: the process must not end in the middle of its
    // preparation (a second exit request from outside was let through).
    quitting.wait_prepared();
    return;
  }
  prepare_core(app);
  quitting.prepared();
}

void prepare_before_install(framework::AppHandle& app, Quitting& quitting) {
  if (quitting.load()) {
    quitting.wait_prepared();
    return;
  }
  prepare_core(app);
}

}  // namespace velmora::shell
