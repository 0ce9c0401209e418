#include "shell/events.h"

#include "diag/log.h"
#include "shell/tray.h"
#include "util/json.h"

namespace velmora::shell {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::shell";

}  // namespace

AppEventSink::AppEventSink(std::shared_ptr<framework::AppHandle> app, TrayRefresh refresh)
    : app_(std::move(app)), refresh_(refresh ? std::move(refresh) : TrayRefresh(tray::refresh)) {}

void AppEventSink::emit(core::UiEvent event) {
  // The tray follows the tracker even when the page misses the event.
  if (const auto* snapshot = std::get_if<core::TrackerSnapshot>(&event)) {
    auto posted = app_->post_to_main([app = app_, refresh = refresh_, copy = *snapshot] { refresh(*app, copy); });
    if (!posted) diag::debug(kTarget, "tray update not posted", {{"error", posted.error()}});
  }
  auto name = core::event_name(event);
  auto body = core::serialize_ui_event(event);
  if (!body) {
    diag::warn(kTarget, "event payload not serialisable", {{"event", name}, {"error", body.error()}});
    return;
  }
  std::string text;
  try {
    text = body->dump();
  } catch (const std::exception& e) {
    // Text that is not UTF-8 cannot be written as JSON.
    diag::warn(kTarget, "event payload not serialisable", {{"event", name}, {"error", std::string(e.what())}});
    return;
  }
  if (auto sent = app_->emit_to("main", name, text); !sent) {
    diag::warn(kTarget, "event not delivered", {{"event", name}, {"error", sent.error()}});
  }
}

}  // namespace velmora::shell
