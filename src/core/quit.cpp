// The quit preparation and the launch sync of Core.
#include "core/core.h"
#include "diag/log.h"
#include "state/autostart.h"
#include "state/preferences.h"
#include "util/json.h"

namespace velmora::core {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::core";

}  // namespace

error::BridgeResult<void> Core::prepare_quit(std::chrono::milliseconds capture_wait) {
  diag::debug(kTarget, "preparing to quit");
  engine->stop(StopReason::Quit);
  bool still_running = false;
  {
    std::unique_lock lock(engine->mutex);
    // One deadline for the whole wait: early wake-ups only lead to the next test.
    const auto deadline = std::chrono::steady_clock::now() + capture_wait;
    while (engine->state.capture_running && std::chrono::steady_clock::now() < deadline) {
      engine->capture_done.wait_until(lock, deadline);
    }
    still_running = engine->state.capture_running;
  }
  if (still_running) diag::warn(kTarget, "a capture was still running at quit");
  return queue->checkpoint();
}

void Core::sync_at_launch() {
  if (!preferences || !autostart) return;
  const auto prefs = state::preferences::current(*preferences);
  const auto enabled = autostart->is_enabled();
  if (!enabled || *enabled == prefs.start_on_login) return;
  if (auto set = autostart->set_enabled(prefs.start_on_login); !set) {
    diag::warn(kTarget, "start on login not synced at launch", {{"code", set.error().code()}});
  }
}

}  // namespace velmora::core
