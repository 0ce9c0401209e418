#pragma once
// What update_check and update_install need of the updater.
#include "error/error.h"
#include "util/json_fwd.h"

namespace velmora::core {
class Core;
}

namespace velmora::shell {

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // The UpdateCheckResult, keys in declared order, or the command's error.
  virtual error::BridgeResult<util::ordered_json> check(core::Core& core) = 0;
  // Downloads, verifies, prepares the quit, installs and restarts; returns
  // only when that failed, with the error to answer.
  virtual error::BridgeError install(core::Core& core) = 0;
};

}  // namespace velmora::shell
