#include "shell/quit.h"

#include "core/core.h"
#include "diag/log.h"

namespace velmora::shell {

void Quitting::prepared() {
  {
    std::lock_guard lock(mutex_);
    prepared_ = true;
  }
  cv_.notify_all();
}

void Quitting::wait_prepared() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  cv_.wait(lock, [this] { return prepared_; });
  --waiting_;
}

std::size_t Quitting::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void quit(QuitHost& host, Quitting& quitting) {
  if (quitting.begin()) {
    // Whatever happens here, the exits waiting on it must follow.
    struct Done {
      Quitting& q;
      ~Done() { q.prepared(); }
    } done{quitting};
    if (auto core = host.core_to_prepare()) {
      if (auto prepared = core->prepare_quit(); !prepared) {
        diag::warn("velmora_desktop_lib::shell", "prepare_quit failed", {{"code", prepared.error().code()}});
      }
    }
  } else {
    quitting.wait_prepared();
  }
  if (!host.request_exit(0)) host.exit_now(0);
}

void quit_task(util::BlockingPool& pool, std::shared_ptr<QuitHost> host) {
  pool.spawn([host = std::move(host)] { quit(*host); });
}

}  // namespace velmora::shell
