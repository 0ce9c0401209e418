#include "shell/main_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/core.h"
#include "diag/log.h"
#include "shell/quit.h"
#include "shell/run_events.h"
#include "shell/window.h"
#include "state/preferences.h"

namespace velmora::shell {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::shell";
constexpr double kMargin = 16;
constexpr double kFloor = 480;

std::int64_t saturate(double v) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::optional<Placement> plan_placement(double s, std::uint32_t work_area_height, framework::PhysicalSize outer,
                                        framework::PhysicalSize inner) {
  if (!std::isfinite(s) || s <= 0) return std::nullopt;
  const double wa = work_area_height / s;
  const double big_h = outer.height / s;
  const double h = inner.height / s;
  const double w = inner.width / s;
  Placement p;
  p.work_area_height = saturate(std::trunc(wa));
  p.window_height = saturate(std::trunc(big_h));
  p.scale_percent = saturate(std::round(100 * s));
  const double allowed = std::max(wa - kMargin, kFloor);
  if (big_h > allowed) {
    p.new_width = w;
    p.new_height = allowed - std::max(big_h - h, 0.0);
  }
  return p;
}

void place_main_window(framework::WindowMetrics& window) {
  auto scale = window.scale_factor();
  if (!scale) return;
  auto work_area = window.work_area_height();
  if (!work_area) return;
  auto outer = window.outer_size();
  if (!outer) return;
  auto inner = window.inner_size();
  if (!inner) return;
  auto plan = plan_placement(*scale, *work_area, *outer, *inner);
  if (!plan) return;
  diag::event(diag::Level::Info, kTarget, "window placement",
              {{"work_area_height", plan->work_area_height},
               {"window_height", plan->window_height},
               {"scale_percent", plan->scale_percent}});
  if (!plan->new_height) return;
  if (window.set_inner_size(*plan->new_width, *plan->new_height)) (void)window.center();
}

void on_main_window_event(const MainWindowContext& context, framework::WindowEvent& event) {
  auto app = context.app.lock();
  if (!app) return;
  switch (event.kind) {
    case framework::WindowEventKind::CloseRequested: {
      event.prevent_close();
      bool to_tray = true;
      if (context.core && context.core->preferences) {
        to_tray = state::preferences::current(*context.core->preferences).minimize_to_tray;
      }
      if (to_tray) {
        if (auto hidden = hide_main_window(*app); !hidden) {
          diag::warn(kTarget, "could not hide the window", {{"code", hidden.error().code()}});
        }
      } else {
        quit_task(*context.pool, quit_host(app));
      }
      break;
    }
    case framework::WindowEventKind::Focused:
      if (event.focused && context.core) {
        context.pool->post([core = context.core] { core->refresh_permissions_on_focus(); });
      }
      break;
    default:
      break;
  }
}

void setup_main_window(const std::shared_ptr<framework::AppHandle>& app, std::shared_ptr<core::Core> core) {
  auto window = app->window(kMainWindow);
  if (!window) {
    diag::warn(kTarget, "main window missing at setup");
    return;
  }
  place_main_window(*window);
  MainWindowContext context{app, std::move(core)};
  window->on_event([context](framework::WindowEvent& event) { on_main_window_event(context, event); });
}

}  // namespace velmora::shell
