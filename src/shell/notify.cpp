#include "shell/notify.h"

#include "core/core.h"
#include "diag/log.h"
#include "state/preferences.h"
#include "util/text.h"
#include "util/unicode.h"

namespace velmora::shell::notify {

std::string capture_body(const core::TrackingTarget& target) {
  std::string body = target.project_name;
  if (!util::is_blank(target.task_label)) body += " \u00b7 " + target.task_label;
  return util::truncate_chars(body, kBodyChars);
}

void log_not_shown(std::string_view error) {
  diag::debug("velmora_desktop_lib::shell::notify", "capture toast not shown", {{"error", error}});
}

void show_capture_toast(const ToastState& state, const core::CaptureRecord&, const core::TrackingTarget& target) {
  auto core = state.core.lock();
  if (!core) return;  // the process is ending
  // Unreadable preferences count as the defaults, which show the notification.
  if (core->preferences && state::preferences::current(*core->preferences).hide_capture_notifications) return;
  if (!state.notifier) return log_not_shown("no notification service");
  if (auto shown = state.notifier->show(std::string(kTitle), capture_body(target)); !shown) {
    log_not_shown(shown.error());
  }
}

void install(core::Engine& engine, std::weak_ptr<core::Core> core, std::shared_ptr<Notifier> notifier) {
  ToastState state{std::move(core), std::move(notifier)};
  std::lock_guard lock(engine.on_capture_mutex);
  engine.on_capture = [state = std::move(state)](const core::CaptureRecord& record,
                                                 const core::TrackingTarget& target) {
    show_capture_toast(state, record, target);
  };
}

}  // namespace velmora::shell::notify
