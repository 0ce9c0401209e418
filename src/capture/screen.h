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
using FrameResult = util::Result<CaptureFrame, ScreenshotError>;
// One monitor of a capture: its frame; none when the monitor was left out;
// or the failure that ends the whole capture.
using MonitorRead = util::Result<std::optional<CaptureFrame>, ScreenshotError>;

// The selected monitors of one capture, main first: their sizes as listed,
// known before any pixels are read, and their pixels read one monitor at a
// time, so that a screenshot of many monitors holds one raw image at once.
class MonitorReader {
 public:
  using ReadOne = std::function<MonitorRead(std::size_t position)>;
  // sizes[p] is the listed size of the monitor at position p; read_one(p)
  // reads it, and may be called again for the same position.
  MonitorReader(std::vector<Size> sizes, ReadOne read_one);

  const std::vector<Size>& sizes() const { return sizes_; }
  // An exception escaping read_one ends in Os "screen capture failed unexpectedly".
  MonitorRead read(std::size_t position) const;

 private:
  std::vector<Size> sizes_;
  ReadOne read_one_;
};

class ScreenCapturer {
 public:
  virtual ~ScreenCapturer() = default;
  // The main monitor alone, or all monitors with the main one first.
  virtual util::Result<MonitorReader, ScreenshotError> open(bool all_monitors) = 0;
};

// Every frame of the reader at once, in order.
Frames read_all(const MonitorReader& reader);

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

// The rules for one selected monitor of the platform: the main monitor's
// (position 0) failure fails the capture; another monitor's failure leaves
// it out with a warning. A frame without pixels, or with a byte count other
// than width x height x 4, is a failure: Os "monitor returned an empty image".
MonitorRead selected_monitor(std::size_t position, FrameResult captured);

// read_all over the selected monitors (enumeration indexes, main first),
// each captured by capture_one under the rules of selected_monitor.
using CaptureOne = std::function<FrameResult(std::size_t monitor)>;
Frames capture_selected(const std::vector<std::size_t>& selection, const CaptureOne& capture_one);

// Blue, green, red, alpha -> red, green, blue, alpha in place; with
// fix_zero_alpha an alpha of 0 becomes 255 (older systems leave it 0).
void bgra_to_rgba(std::vector<std::uint8_t>& pixels, bool fix_zero_alpha);

// Whether the OS build number text (decimal, a leading '+' allowed) names a
// build of at least 9200; false when it is missing or unreadable.
bool is_recent_build(std::optional<std::string_view> build_number);

// The platform capture (GDI on Windows, X11 on Linux): the selected
// monitors with their sizes; each read captures one monitor afresh.
util::Result<MonitorReader, ScreenshotError> open_monitors(bool all_monitors);
// All of them at once.
Frames capture_monitors(bool all_monitors);

// The ScreenCapturer over open_monitors.
class SystemCapturer : public ScreenCapturer {
 public:
  util::Result<MonitorReader, ScreenshotError> open(bool all_monitors) override { return open_monitors(all_monitors); }
};

}  // namespace velmora::capture::screen
