#pragma once
// Reading the pixels of the monitors: the main monitor alone, or all of them
// with the main one first. The platform backends (screen_x11.cpp,
// screen_win32.cpp) supply the monitor list and one monitor's pixels; the
// choices in between are the free functions below.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/screenshot.h"
#include "util/result.h"

namespace velmora::capture::screen {

// One monitor's image: red, green, blue, alpha per pixel, rows top to bottom.
struct CaptureFrame {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using Frames = util::Result<std::vector<CaptureFrame>, ScreenshotError>;

class ScreenCapturer {
 public:
  virtual ~ScreenCapturer() = default;
  virtual Frames capture(bool all_monitors) = 0;
};

// What choosing needs of one monitor, in the order the system lists them.
// A value that cannot be read is 0 / false.
struct MonitorPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool primary = false;
};

// Enumeration indexes sorted by x, then y, then enumeration index.
std::vector<std::size_t> spatial_order(const std::vector<MonitorPlacement>& monitors);

// The first primary monitor; else the one nearest the origin (|x| + |y|),
// the earlier one winning a tie. None for an empty list.
std::optional<std::size_t> main_monitor(const std::vector<MonitorPlacement>& monitors);

// The monitors to capture: the main one first, then (with all_monitors) the
// others in spatial order.
std::vector<std::size_t> select_monitors(const std::vector<MonitorPlacement>& monitors, bool all_monitors);

// Sorts a platform failure: a refusal (which may mean a missing permission)
// or any other OS failure. The platform's text goes no further than this.
ScreenshotError classify_capture_error(std::string_view context, std::string_view failure);

// Captures the selected monitors in order: the main monitor's failure fails
// the capture, another monitor's failure drops that monitor with a warning.
// An exception escaping capture_one ends in Os "screen capture failed unexpectedly".
using CaptureOne = std::function<util::Result<CaptureFrame, ScreenshotError>(std::size_t monitor)>;
Frames capture_selected(const std::vector<std::size_t>& selection, const CaptureOne& capture_one);

// Blue, green, red, alpha -> red, green, blue, alpha in place; with
// fix_zero_alpha an alpha of 0 becomes 255 (older systems leave it 0).
void bgra_to_rgba(std::vector<std::uint8_t>& pixels, bool fix_zero_alpha);

// Whether the OS build number text (decimal, a leading '+' allowed) names a
// build of at least 9200; false when it is missing or unreadable.
bool is_recent_build(std::optional<std::string_view> build_number);

// The platform capture (GDI on Windows, X11 on Linux).
Frames capture_monitors(bool all_monitors);

// The ScreenCapturer over capture_monitors.
class SystemCapturer : public ScreenCapturer {
 public:
  Frames capture(bool all_monitors) override { return capture_monitors(all_monitors); }
};

}  // namespace velmora::capture::screen
