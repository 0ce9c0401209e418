#include "diag/guard.h"

#include <exception>
#include <string>

#include "diag/log.h"

namespace velmora::diag {

bool guarded(std::string_view target, std::string_view task, const std::function<void()>& pass) {
  std::string failure;
  try {
    pass();
    return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  // Logging may itself throw (out of memory): the loop must still go on.
  try {
    error(target, "background task failed", {{"task", task}, {"error", failure}});
  } catch (...) {
  }
  return false;
}

}  // namespace velmora::diag
