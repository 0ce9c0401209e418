#include "shell/tray.h"

#include <array>
#include <cmath>

#include "core/engine.h"
#include "diag/log.h"
#include "util/text.h"

namespace velmora::shell::tray {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::shell::tray";

struct Rgb {
  std::uint8_t r, g, b;
};
// Green while tracking, amber offline, red while a permission is missing.
constexpr std::array<Rgb, 4> kBadgeColours = {{{0, 0, 0}, {22, 163, 74}, {245, 158, 11}, {220, 38, 38}}};

std::string tooltip_for(const core::TrackerSnapshot& snapshot) {
  using core::TrackerStatus;
  const auto& target = snapshot.target;
  switch (snapshot.status) {
    case TrackerStatus::Stopped: return "Velmora \u2013 Not tracking";
    case TrackerStatus::Tracking:
      if (!target) return "Velmora \u2013 Tracking";
      return "Velmora \u2013 Tracking: " + target->project_name + " \u00b7 " + target->task_label;
    case TrackerStatus::Offline:
      if (!target) return "Velmora \u2013 Tracking";
      return "Velmora \u2013 Tracking offline: " + target->project_name + " \u00b7 " + target->task_label;
    case TrackerStatus::BlockedPermissions: return "Velmora \u2013 Permission needed";
    case TrackerStatus::UpdateRequired: return "Velmora \u2013 Update required";
  }
  return "Velmora";
}

BadgeKind badge_for(core::TrackerStatus status) {
  switch (status) {
    case core::TrackerStatus::Tracking: return 1;
    case core::TrackerStatus::Offline: return 2;
    case core::TrackerStatus::BlockedPermissions: return 3;
    default: return 0;
  }
}

TrayMenuEntry item(std::string id, std::string label, bool enabled = true) {
  return {EntryKind::Item, enabled, std::move(id), std::move(label)};
}
TrayMenuEntry separator() { return {EntryKind::Separator, false, {}, {}}; }

}  // namespace

bool TrayMenuEntry::operator==(const TrayMenuEntry& other) const {
  if (kind != other.kind) return false;
  if (kind == EntryKind::Separator) return true;
  return enabled == other.enabled && id == other.id && label == other.label;
}

TrayView tooltip_and_menu(const core::TrackerSnapshot& snapshot) {
  using core::TrackerStatus;
  const bool running = snapshot.status == TrackerStatus::Tracking || snapshot.status == TrackerStatus::Offline;
  TrayView view;
  view.tooltip = util::truncate_chars(tooltip_for(snapshot), kTooltipChars);
#ifdef _WIN32
  view.tooltip = util::truncate_utf16_units(view.tooltip, kWindowsTipUnits);
#endif
  view.menu = {
      item("show", "Show Velmora"),
      separator(),
      running ? item("stop", "Stop tracking")
              : item("start", "Start tracking", snapshot.status != TrackerStatus::UpdateRequired),
      item("change-task", "Change task\u2026"),
      separator(),
      item("settings", "Settings\u2026"),
      item("check-updates", "Check for updates\u2026"),
      separator(),
      item("sign-out", "Sign out"),
      item("quit", "Quit Velmora"),
  };
  view.badge_kind = badge_for(snapshot.status);
  return view;
}

std::vector<std::uint8_t> draw_badge(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                     BadgeKind kind) {
  std::vector<std::uint8_t> out(rgba.begin(), rgba.end());
  const std::size_t needed = std::size_t{width} * height * 4;
  if (width == 0 || height == 0 || out.size() < needed) return out;
  if (kind == 0 || kind > 3) {
    for (std::size_t at = 0; at + 4 <= out.size(); at += 4) {
      const unsigned grey = (299u * out[at] + 587u * out[at + 1] + 114u * out[at + 2]) / 2000u + 96u;
      out[at] = out[at + 1] = out[at + 2] = static_cast<std::uint8_t>(grey);
    }
    return out;
  }
  const Rgb colour = kBadgeColours[kind];
  const float m = static_cast<float>(std::min(width, height));
  const float r = 0.24f * m;
  const float gap = std::max(0.06f * m, 1.0f);
  const float cx = static_cast<float>(width) - r - gap;
  const float cy = static_cast<float>(height) - r - gap;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx;
      const float dy = static_cast<float>(y) + 0.5f - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* px = &out[(std::size_t{y} * width + x) * 4];
      if (d <= r) {
        px[0] = colour.r, px[1] = colour.g, px[2] = colour.b, px[3] = 255;
      } else if (d <= r + gap) {
        px[3] = 0;  // the band that sets the disc apart from the icon beneath
      }
    }
  }
  return out;
}

TrayState::TrayState(std::shared_ptr<TrayBackend> backend, std::unique_ptr<TrayIcon> tray, std::optional<Image> base,
                     std::optional<TrayView> applied)
    : backend_(std::move(backend)), tray_(std::move(tray)), base_(std::move(base)), last_(std::move(applied)) {}

void TrayState::refresh(const core::TrackerSnapshot& snapshot) {
  TrayView view = tooltip_and_menu(snapshot);
  std::lock_guard lock(mutex_);
  std::optional<TrayView> last = std::move(last_);
  if (!last || last->badge_kind != view.badge_kind) {
    std::optional<Image> icon;
    if (base_) icon = Image{draw_badge(base_->rgba, base_->width, base_->height, view.badge_kind), base_->width,
                            base_->height};
    if (auto set = tray_->set_icon(icon); !set) diag::warn(kTarget, "tray: icon not updated", {{"error", set.error()}});
  }
  if (!last || last->tooltip != view.tooltip) {
    if (auto set = tray_->set_tooltip(view.tooltip); !set) {
      diag::warn(kTarget, "tray: tooltip not updated", {{"error", set.error()}});
    }
  }
  if (!last || last->menu != view.menu) {
    auto menu = backend_->build_menu(view.menu);
    if (!menu) {
      diag::warn(kTarget, "tray: menu not built", {{"error", menu.error()}});
    } else if (auto set = tray_->set_menu(std::move(*menu)); !set) {
      diag::warn(kTarget, "tray: menu not updated", {{"error", set.error()}});
    }
  }
  // Kept even when an update failed: that part is retried only when it changes again.
  last_ = std::move(view);
}

void TrayState::remove() { tray_->remove(); }

void refresh(framework::AppHandle& app, const core::TrackerSnapshot& snapshot) {
  if (auto state = app.state().get<TrayState>()) state->refresh(snapshot);
}

void remove(framework::AppHandle& app) {
  if (auto state = app.state().get<TrayState>()) state->remove();
}

}  // namespace velmora::shell::tray
