#include "capture/screenshot.h"

#include <algorithm>
#include <numeric>
#include <optional>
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

util::Result<void, ScreenshotError> check_frame(const screen::CaptureFrame& f) {
  if (f.width == 0 || f.height == 0) return util::Err{ScreenshotError::encode("empty frame")};
  const std::uint64_t expected = std::uint64_t{f.width} * f.height * 4;
  if (f.rgba.size() != expected) {
    return util::Err{ScreenshotError::encode("frame " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                                             " has " + std::to_string(f.rgba.size()) + " bytes, expected " +
                                             std::to_string(expected))};
  }
  return {};
}

struct Joined {
  Picture picture;
  std::size_t monitors = 0;
};

// Reads, fits and pastes one monitor at a time, main first, each at the top
// edge, so that nine monitors never hold more than one raw image beside the
// joined picture. The sizes come from the listing (a monitor whose size
// changed since is scaled into its listed place); a monitor left out while
// reading changes the others' sizes, so the join starts over without it.
util::Result<Joined, ScreenshotError> join_monitors(const screen::MonitorReader& reader, std::uint32_t max_edge) {
  std::vector<std::size_t> kept(reader.sizes().size());
  std::iota(kept.begin(), kept.end(), std::size_t{0});
  for (;;) {
    if (kept.empty()) return util::Err{ScreenshotError::no_monitors()};
    std::vector<Size> listed;
    for (std::size_t p : kept) listed.push_back(reader.sizes()[p]);
    const auto sizes = target_sizes(listed, max_edge);
    Joined joined{{}, kept.size()};
    std::uint32_t left = 0;
    std::optional<std::size_t> left_out;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      auto frame = reader.read(kept[k]);
      if (!frame) return util::Err{std::move(frame).error()};
      if (!*frame) {
        left_out = k;
        break;
      }
      if (auto checked = check_frame(**frame); !checked) return util::Err{std::move(checked).error()};
      auto fitted = fit_frame(std::move(**frame), sizes[k].width, sizes[k].height);
      if (!fitted) return util::Err{std::move(fitted).error()};
      if (kept.size() == 1) {
        joined.picture = std::move(fitted).value();
        break;
      }
      if (k == 0) {
        auto canvas = black_canvas(sizes);
        if (!canvas) return util::Err{std::move(canvas).error()};
        joined.picture = std::move(canvas).value();
      }
      paste(joined.picture, fitted.value(), left);
      left += sizes[k].width;
    }
    if (!left_out) return joined;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(*left_out));
  }
}

// The joined picture; the capture (and its display connection) ends with it.
util::Result<Joined, ScreenshotError> capture_picture(screen::ScreenCapturer& capturer, const ImageOptions& options,
                                                      bool all_monitors) {
  auto opened = capturer.open(all_monitors);
  if (!opened) return util::Err{std::move(opened).error()};
  if (opened->sizes().empty()) return util::Err{ScreenshotError::no_monitors()};
  if (options.max_edge == 0 || options.thumb_height == 0 || options.tooltip_height == 0) {
    return util::Err{ScreenshotError::encode("image options must be positive")};
  }
  return join_monitors(opened.value(), options.max_edge);
}

}  // namespace

util::Result<Renditions, ScreenshotError> build_screenshot(screen::ScreenCapturer& capturer, const ImageOptions& options,
                                                           bool all_monitors, bool blur) {
  auto joined = capture_picture(capturer, options, all_monitors);
  if (!joined) return util::Err{std::move(joined).error()};
  const auto monitor_count = static_cast<std::uint32_t>(std::min<std::size_t>(joined->monitors, UINT32_MAX));
  Picture picture = std::move(joined->picture);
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
