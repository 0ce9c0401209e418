#pragma once
// A ScreenCapturer that hands out prepared frames and records its calls.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "capture/screen.h"

namespace velmora::fakes {

class FakeCapturer : public capture::screen::ScreenCapturer {
 public:
  // Lists the frames' own sizes; each read hands out a fresh copy, as a real
  // capture does. A position in `failing` fails as a platform monitor would.
  util::Result<capture::screen::MonitorReader, capture::ScreenshotError> open(bool all_monitors) override {
    calls.push_back(all_monitors);
    if (error) return util::Err{*error};
    std::vector<capture::Size> sizes;
    for (const auto& f : frames) sizes.push_back({f.width, f.height});
    return capture::screen::MonitorReader(
        std::move(sizes), [copy = frames, failing = failing, reads = reads](std::size_t p) {
          reads->push_back(p);
          if (std::find(failing.begin(), failing.end(), p) != failing.end()) {
            auto failure = capture::ScreenshotError::os("capture monitor failed");
            return capture::screen::selected_monitor(p, util::Err{std::move(failure)});
          }
          return capture::screen::MonitorRead(std::optional<capture::screen::CaptureFrame>(copy[p]));
        });
  }

  // A frame of one colour, every pixel opaque.
  static capture::screen::CaptureFrame solid(std::uint32_t width, std::uint32_t height, std::uint8_t r,
                                             std::uint8_t g, std::uint8_t b) {
    capture::screen::CaptureFrame f;
    f.width = width;
    f.height = height;
    f.rgba.resize(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
      f.rgba[i] = r;
      f.rgba[i + 1] = g;
      f.rgba[i + 2] = b;
      f.rgba[i + 3] = 255;
    }
    return f;
  }

  std::vector<capture::screen::CaptureFrame> frames;
  std::optional<capture::ScreenshotError> error;
  std::vector<std::size_t> failing;
  std::vector<bool> calls;
  // The positions read, in order (shared with the readers handed out).
  std::shared_ptr<std::vector<std::size_t>> reads = std::make_shared<std::vector<std::size_t>>();
};

}  // namespace velmora::fakes
