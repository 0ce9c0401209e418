#pragma once
// A ScreenCapturer that hands out prepared frames and records its calls.
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/screen.h"

namespace velmora::fakes {

class FakeCapturer : public capture::screen::ScreenCapturer {
 public:
  capture::screen::Frames capture(bool all_monitors) override {
    calls.push_back(all_monitors);
    if (error) return util::Err{*error};
    return frames;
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
  std::vector<bool> calls;
};

}  // namespace velmora::fakes
