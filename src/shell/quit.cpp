#include "shell/quit.h"

#include "core/core.h"
#include "diag/log.h"

namespace velmora::shell {

void quit(QuitHost& host, std::atomic<bool>& quitting) {
  if (!quitting.exchange(true)) {
    if (auto core = host.managed_core()) {
      if (auto prepared = core->prepare_quit(); !prepared) {
        diag::warn("velmora_desktop_lib::shell", "prepare_quit failed", {{"code", prepared.error().code()}});
      }
    }
  }
  if (!host.request_exit(0)) host.exit_now(0);
}

void quit_task(util::BlockingPool& pool, std::shared_ptr<QuitHost> host) {
  pool.spawn([host = std::move(host)] { quit(*host); });
}

}  // namespace velmora::shell
