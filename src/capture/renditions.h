#pragma once
// The three WebP images of one screenshot, and the steps that make them:
// bounding each monitor's size, joining monitors, blurring, scaling and
// encoding within a byte budget.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/screenshot_error.h"
#include "util/result.h"

namespace velmora::capture {

namespace screen {
struct CaptureFrame;
class ScreenCapturer;
}  // namespace screen

struct Renditions {
  std::vector<std::uint8_t> original;
  std::vector<std::uint8_t> thumb;
  std::vector<std::uint8_t> tooltip;
  std::string content_type = "image/webp";
  std::uint32_t monitor_count = 0;
};

struct ImageOptions {
  std::uint32_t max_edge = 1920;        // longest side of one monitor's image before joining
  std::uint32_t thumb_height = 100;
  std::uint32_t tooltip_height = 300;
  std::uint8_t quality = 70;            // the WebP quality tried first
};

inline constexpr std::size_t kOriginalBudget = 10 * 1024 * 1024;
inline constexpr std::size_t kTooltipBudget = 2 * 1024 * 1024;
inline constexpr std::size_t kThumbBudget = 512 * 1024;
// The largest side a WebP image may have.
inline constexpr std::uint32_t kWebpMaxSide = 16383;

// 8-bit RGB, three bytes per pixel, rows top to bottom.
struct Picture {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

using Bytes = std::vector<std::uint8_t>;
using Encoded = util::Result<Bytes, ScreenshotError>;
using PictureResult = util::Result<Picture, ScreenshotError>;

// Each frame's size after the per-monitor cap (max_edge) and the fit of the
// joined picture into the WebP side limit.
std::vector<Size> target_sizes(const std::vector<Size>& frames, std::uint32_t max_edge);

// Drops the alpha channel and scales (Catmull-Rom) to width x height when that differs.
PictureResult fit_frame(const screen::CaptureFrame& frame, std::uint32_t width, std::uint32_t height);
// The same, reusing the frame's buffer (the frame is left empty).
PictureResult fit_frame(screen::CaptureFrame&& frame, std::uint32_t width, std::uint32_t height);

// The black picture that monitors of these sizes are joined on, side by side.
PictureResult black_canvas(const std::vector<Size>& sizes);
// Copies a picture into the canvas with its top left corner at (left, 0).
void paste(Picture& canvas, const Picture& picture, std::uint32_t left);

// The blur's standard deviation for a picture of this height.
float blur_sigma(std::uint32_t height);
// Widths of the three boxes that approximate a Gaussian of this sigma.
std::vector<int> gauss_box_sizes(float sigma);
// Three successive box blurs approximating a Gaussian; edges repeat the border pixel.
void blur_picture(Picture& picture, float sigma);

// Scales down (triangle filter) to the given height keeping proportions; never enlarges.
Picture resize_to_height(const Picture& picture, std::uint32_t height);
// Scales to exactly this size with a triangle filter (a copy when it is the size already).
Picture resize_to(const Picture& picture, Size size);

// One lossy WebP file (VP8, no alpha) at quality min(q, 100).
Encoded encode_webp(const Picture& picture, std::uint8_t quality);

using Encoder = std::function<Encoded(const Picture&, std::uint8_t quality)>;
// Lowers the quality (q, then 50, 35, 20 below q), then the size (0.75 per
// step, up to 8 steps), until the file fits the budget.
Encoded encode_within_budget(const Picture& picture, std::uint8_t quality, std::size_t budget,
                             const Encoder& encode = encode_webp);

// The whole screenshot: capture, bound, join, blur, scale, encode.
util::Result<Renditions, ScreenshotError> build_screenshot(screen::ScreenCapturer& capturer,
                                                           const ImageOptions& options, bool all_monitors,
                                                           bool blur);

}  // namespace velmora::capture
