// X11 backend of the screen capture: XRandR monitors, XGetImage on the root window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "capture/screen.h"
#include "util/x11_errors.h"

namespace velmora::capture::screen {

namespace {

struct MonitorRect {
  MonitorPlacement placement;
  int width = 0;
  int height = 0;
};

using util::x11::ErrorTrap;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// The RandR monitors; a server without RandR 1.5 shows its root window as one monitor.
std::vector<MonitorRect> list_monitors(Display* display) {
  std::vector<MonitorRect> out;
  const Window root = DefaultRootWindow(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; info && i < count; ++i) {
      MonitorRect m;
      m.placement = {info[i].x, info[i].y, info[i].primary != 0};
      m.width = info[i].width;
      m.height = info[i].height;
      out.push_back(m);
    }
    if (info) XRRFreeMonitors(info);
  }
  if (out.empty()) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, root, &attributes)) {
      out.push_back({{0, 0, true}, attributes.width, attributes.height});
    }
  }
  return out;
}

// The 32-bit pixel's channels by the visual's masks (BGRX on every common server).
int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

util::Result<CaptureFrame, ScreenshotError> copy_image(const XImage& image) {
  if (image.bits_per_pixel != 32 || image.width <= 0 || image.height <= 0) {
    return util::Err{ScreenshotError::os("capture monitor failed")};
  }
  const int rs = mask_shift(image.red_mask), gs = mask_shift(image.green_mask), bs = mask_shift(image.blue_mask);
  const bool lsb = image.byte_order == LSBFirst;
  CaptureFrame frame;
  frame.width = static_cast<std::uint32_t>(image.width);
  frame.height = static_cast<std::uint32_t>(image.height);
  frame.rgba.resize(std::size_t{frame.width} * frame.height * 4);
  std::uint8_t* out = frame.rgba.data();
  for (int y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(image.data) + std::size_t(y) * image.bytes_per_line;
    for (int x = 0; x < image.width; ++x, out += 4) {
      const std::uint8_t* p = row + std::size_t(x) * 4;
      const std::uint32_t v = lsb ? (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24)
                                  : (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
      out[0] = static_cast<std::uint8_t>(v >> rs);
      out[1] = static_cast<std::uint8_t>(v >> gs);
      out[2] = static_cast<std::uint8_t>(v >> bs);
      out[3] = 255;  // the root window has no alpha: every pixel is opaque
    }
  }
  return frame;
}

util::Result<CaptureFrame, ScreenshotError> capture_one(Display* display, ErrorTrap& trap, const MonitorRect& m) {
  if (m.width <= 0 || m.height <= 0) return util::Err{ScreenshotError::os("monitor returned an empty image")};
  XImage* image = XGetImage(display, DefaultRootWindow(display), m.placement.x, m.placement.y,
                            static_cast<unsigned>(m.width), static_cast<unsigned>(m.height), AllPlanes, ZPixmap);
  const std::string error = trap.take_error();
  if (!image) return util::Err{classify_capture_error("capture monitor", error.empty() ? "no image" : error)};
  auto frame = copy_image(*image);
  XDestroyImage(image);
  if (!error.empty()) return util::Err{classify_capture_error("capture monitor", error)};
  return frame;
}

}  // namespace

util::Result<MonitorReader, ScreenshotError> open_monitors(bool all_monitors) {
  try {
    // The connection and its error trap stay open while the caller reads the monitors.
    struct Connection {
      std::unique_ptr<Display, DisplayCloser> display;
      std::optional<ErrorTrap> trap;
      std::vector<MonitorRect> monitors;
    };
    auto x = std::make_shared<Connection>();
    x->display.reset(XOpenDisplay(nullptr));
    if (!x->display) return util::Err{classify_capture_error("list monitors", "cannot open the X display")};
    x->trap.emplace(x->display.get());

    x->monitors = list_monitors(x->display.get());
    if (const auto error = x->trap->take_error(); !error.empty()) {
      return util::Err{classify_capture_error("list monitors", error)};
    }
    if (x->monitors.empty()) return util::Err{ScreenshotError::no_monitors()};

    std::vector<MonitorPlacement> placements;
    for (const auto& m : x->monitors) placements.push_back(m.placement);
    auto selection = select_monitors(placements, all_monitors);
    std::vector<Size> sizes;
    for (std::size_t i : selection) {
      const auto& m = x->monitors[i];
      sizes.push_back({static_cast<std::uint32_t>(std::max(m.width, 0)),
                       static_cast<std::uint32_t>(std::max(m.height, 0))});
    }
    return MonitorReader(std::move(sizes), [x, selection = std::move(selection)](std::size_t p) {
      return selected_monitor(p, capture_one(x->display.get(), *x->trap, x->monitors[selection[p]]));
    });
  } catch (...) {
    return util::Err{ScreenshotError::os("screen capture failed unexpectedly")};
  }
}

}  // namespace velmora::capture::screen
