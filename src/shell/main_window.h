#pragma once
// The main window at start-up and its events: fitting it into the screen,
// refusing its close, refreshing permissions when it gains the focus.
#include <cstdint>
#include <memory>
#include <optional>

#include "framework/app.h"
#include "util/blocking_pool.h"

namespace velmora::core {
class Core;
}

namespace velmora::shell {

// What the placement logs and, when the window is too tall, the inner size
// (logical pixels) to give it before centring it.
struct Placement {
  std::int64_t work_area_height = 0;  // logical, cut toward zero
  std::int64_t window_height = 0;     // logical outer height, cut toward zero
  std::int64_t scale_percent = 0;     // 100 × scale, rounded half away from zero
  std::optional<double> new_width;
  std::optional<double> new_height;
};

// None when the scale factor is not a positive finite number.
std::optional<Placement> plan_placement(double scale, std::uint32_t work_area_height, framework::PhysicalSize outer,
                                        framework::PhysicalSize inner);

// Fits a window that is taller than its monitor's work area; every failure is absorbed.
void place_main_window(framework::WindowMetrics& window);

struct MainWindowContext {
  std::weak_ptr<framework::AppHandle> app;
  std::shared_ptr<core::Core> core;
  util::BlockingPool* pool = &util::blocking_pool();
};

// The main window's event handler; main thread.
void on_main_window_event(const MainWindowContext& context, framework::WindowEvent& event);

// Set-up's main-window step: placement, then the event handler.
void setup_main_window(const std::shared_ptr<framework::AppHandle>& app, std::shared_ptr<core::Core> core);

}  // namespace velmora::shell
