#pragma once
// Taking a screenshot and its failures.
#include <memory>

#include "capture/renditions.h"
#include "capture/screenshot_error.h"
#include "error/error.h"
#include "util/result.h"

namespace velmora::capture {

class Screenshotter {
 public:
  virtual ~Screenshotter() = default;
  virtual util::Result<Renditions, ScreenshotError> take(bool all_monitors, bool blur) = 0;
};

// The Screenshotter of the program: a platform capture and fixed image options.
class CaptureScreenshotter : public Screenshotter {
 public:
  explicit CaptureScreenshotter(std::unique_ptr<screen::ScreenCapturer> capturer, ImageOptions options = {});
  ~CaptureScreenshotter() override;
  util::Result<Renditions, ScreenshotError> take(bool all_monitors, bool blur) override;

 private:
  std::unique_ptr<screen::ScreenCapturer> capturer_;
  ImageOptions options_;
};

// The platform's capture (GDI or X11) with the default image options.
std::shared_ptr<Screenshotter> make_system_screenshotter();

}  // namespace velmora::capture
