#pragma once
// The framework's way into the commands: the permission check, the exact
// name, then the command's frame on the blocking pool.
#include <functional>
#include <memory>
#include <string>

#include "framework/ipc.h"
#include "util/blocking_pool.h"

namespace velmora::core {
class Core;
}
namespace velmora::framework {
class AppHandle;
}
namespace velmora::shell {
class QuitHost;
class UpdateService;
}

namespace velmora::commands {

class Dispatcher {
 public:
  struct Services {
    // The managed Core; null until set-up has finished.
    std::function<std::shared_ptr<core::Core>()> core;
    std::shared_ptr<framework::AppHandle> app;
    std::shared_ptr<shell::QuitHost> quit;
    std::shared_ptr<shell::UpdateService> updates;  // none: the update commands fail
    util::BlockingPool* pool = nullptr;             // none: the process's pool
  };

  explicit Dispatcher(Services services);

  // Matches framework::InvokeHandler; returns at once and answers through
  // `reply` exactly once, except for a quit or an install that succeeded.
  // Refusals (not allowed, not found, not managed) are answered before it
  // returns, on the calling thread; everything else from the blocking pool.
  void invoke(std::string name, std::string args_json, framework::Caller caller, framework::Responder reply) const;

  // A handler that keeps what it needs alive without this object.
  framework::InvokeHandler handler() const;

 private:
  std::shared_ptr<const Services> services_;
};

}  // namespace velmora::commands
