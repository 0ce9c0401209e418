// Opens links with xdg-open, started directly (no shell) with the URL as its
// one argument.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "diag/log.h"
#include "state/external.h"

extern char** environ;

namespace velmora::state::external {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::state::external";

class XdgOpener : public ExternalOpener {
 public:
  error::BridgeResult<void> open(const std::string& url) override {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    bool ok = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0;
    if (ok) {
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!ok) {
      diag::warn(kTarget, "could not open the browser", {{"kind", "other"}});
      return error::fail(error::ErrorCode::Internal, "could not open the default browser");
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<ExternalOpener> system_opener() { return std::make_unique<XdgOpener>(); }

}  // namespace velmora::state::external
