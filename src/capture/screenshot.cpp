#include "capture/screenshot.h"

#include <algorithm>
#include <string>

#include "capture/screen.h"

namespace velmora::capture {

std::string ScreenshotError::display() const {
  switch (kind) {
    case Kind::Refused: return "permission denied: " + detail;
    case Kind::NoMonitors: return "no monitors";
    case Kind::Encode: return "encode failed: " + detail;
    case Kind::Os: return "os error: " + detail;
  }
  return {};
}

error::BridgeError screenshot_error_into_app_error(const ScreenshotError& e) {
  if (e.kind == ScreenshotError::Kind::Refused) {
    return error::BridgeError::from_string(error::ErrorCode::PermissionDenied, e.detail);
  }
  return error::BridgeError::from_string(error::ErrorCode::Internal, e.display());
}

namespace {

util::Result<void, ScreenshotError> check_frames(const std::vector<screen::CaptureFrame>& frames) {
  for (const auto& f : frames) {
    if (f.width == 0 || f.height == 0) return util::Err{ScreenshotError::encode("empty frame")};
    const std::uint64_t expected = std::uint64_t{f.width} * f.height * 4;
    if (f.rgba.size() != expected) {
      return util::Err{ScreenshotError::encode("frame " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                                               " has " + std::to_string(f.rgba.size()) + " bytes, expected " +
                                               std::to_string(expected))};
    }
  }
  return {};
}

// Fits every frame and joins them, main monitor first, each at the top edge.
// Each frame's pixels are released as soon as it is pasted, so nine monitors
// never hold their raw, scaled and joined images all at once.
PictureResult make_picture(std::vector<screen::CaptureFrame>& frames, std::uint32_t max_edge) {
  std::vector<Size> sizes;
  for (const auto& f : frames) sizes.push_back({f.width, f.height});
  sizes = target_sizes(sizes, max_edge);
  if (frames.size() == 1) {
    return fit_frame(std::move(frames[0]), sizes[0].width, sizes[0].height);
  }
  auto canvas = black_canvas(sizes);
  if (!canvas) return canvas;
  std::uint32_t left = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto fitted = fit_frame(std::move(frames[i]), sizes[i].width, sizes[i].height);
    if (!fitted) return fitted;
    paste(canvas.value(), fitted.value(), left);
    left += sizes[i].width;
  }
  return canvas;
}

}  // namespace

util::Result<Renditions, ScreenshotError> build_screenshot(screen::ScreenCapturer& capturer, const ImageOptions& options,
                                                           bool all_monitors, bool blur) {
  auto captured = capturer.capture(all_monitors);
  if (!captured) return util::Err{std::move(captured).error()};
  auto frames = std::move(captured).value();
  if (frames.empty()) return util::Err{ScreenshotError::no_monitors()};
  if (options.max_edge == 0 || options.thumb_height == 0 || options.tooltip_height == 0) {
    return util::Err{ScreenshotError::encode("image options must be positive")};
  }
  if (auto checked = check_frames(frames); !checked) return util::Err{std::move(checked).error()};
  const auto monitor_count = static_cast<std::uint32_t>(std::min<std::size_t>(frames.size(), UINT32_MAX));

  auto made = make_picture(frames, options.max_edge);
  if (!made) return util::Err{std::move(made).error()};
  Picture picture = std::move(made).value();
  if (blur) blur_picture(picture, blur_sigma(picture.height));

  const Picture tooltip = resize_to_height(picture, options.tooltip_height);
  const Picture thumb = resize_to_height(tooltip.height < options.thumb_height ? picture : tooltip, options.thumb_height);

  Renditions out;
  out.monitor_count = monitor_count;
  auto original = encode_within_budget(picture, options.quality, kOriginalBudget);
  if (!original) return util::Err{std::move(original).error()};
  out.original = std::move(original).value();
  auto thumb_bytes = encode_within_budget(thumb, options.quality, kThumbBudget);
  if (!thumb_bytes) return util::Err{std::move(thumb_bytes).error()};
  out.thumb = std::move(thumb_bytes).value();
  auto tooltip_bytes = encode_within_budget(tooltip, options.quality, kTooltipBudget);
  if (!tooltip_bytes) return util::Err{std::move(tooltip_bytes).error()};
  out.tooltip = std::move(tooltip_bytes).value();
  return out;
}

CaptureScreenshotter::CaptureScreenshotter(std::unique_ptr<screen::ScreenCapturer> capturer, ImageOptions options)
    : capturer_(std::move(capturer)), options_(options) {}

CaptureScreenshotter::~CaptureScreenshotter() = default;

util::Result<Renditions, ScreenshotError> CaptureScreenshotter::take(bool all_monitors, bool blur) {
  return build_screenshot(*capturer_, options_, all_monitors, blur);
}

std::shared_ptr<Screenshotter> make_system_screenshotter() {
  return std::make_shared<CaptureScreenshotter>(std::make_unique<screen::SystemCapturer>());
}

}  // namespace velmora::capture
