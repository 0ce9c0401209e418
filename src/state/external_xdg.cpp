// Opens links with xdg-open, started directly (no shell) with the URL as its
// one argument.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "diag/log.h"
#include "state/external.h"

extern char** environ;

namespace velmora::state::external {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::state::external";

class XdgOpener : public ExternalOpener {
 public:
  explicit XdgOpener(std::chrono::milliseconds answer_wait) : answer_wait_(answer_wait) {}

  error::BridgeResult<void> open(const std::string& url) override {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return failed();
    // Without a desktop environment xdg-open may run the browser in the
    // foreground: its answer is awaited only for a while, and it is reaped
    // in the background however long it lives.
    auto exit_code = std::make_shared<std::promise<bool>>();
    auto answered = exit_code->get_future();
    std::thread([pid, exit_code] {
      int status = 0;
      pid_t waited;
      do {
        waited = waitpid(pid, &status, 0);
      } while (waited < 0 && errno == EINTR);
      // Without its status (the child reaped elsewhere) nothing says it worked.
      exit_code->set_value(waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }).detach();
    if (answered.wait_for(answer_wait_) == std::future_status::ready && !answered.get()) return failed();
    return {};
  }

 private:
  static error::BridgeResult<void> failed() {
    diag::warn(kTarget, "could not open the browser", {{"kind", "other"}});
    return error::fail(error::ErrorCode::Internal, "could not open the default browser");
  }

  std::chrono::milliseconds answer_wait_;
};

}  // namespace

std::unique_ptr<ExternalOpener> system_opener(std::chrono::milliseconds answer_wait) {
  return std::make_unique<XdgOpener>(answer_wait);
}

}  // namespace velmora::state::external
