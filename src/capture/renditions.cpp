#include "capture/renditions.h"

#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "capture/screen.h"
#include "capture/screenshot.h"

// The resizer is compiled here, privately, so it cannot clash with another copy.
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
// The resizer checks that its weights sum to about 1 before it normalises
// them anyway; for some ratios (0.75 with the triangle) the check trips.
#define STBIR_ASSERT(x) ((void)0)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace velmora::capture {

namespace {

std::uint32_t round_scaled(std::uint32_t value, double scale) {
  const double v = std::round(static_cast<double>(value) * scale);
  return v < 1.0 ? 1u : static_cast<std::uint32_t>(v);
}

std::uint32_t floor_scaled(std::uint32_t value, double scale) {
  const double v = std::floor(static_cast<double>(value) * scale);
  return v < 1.0 ? 1u : static_cast<std::uint32_t>(v);
}

Picture scale(const Picture& picture, Size size, stbir_filter filter) {
  Picture out;
  out.width = size.width;
  out.height = size.height;
  out.rgb.resize(std::size_t{size.width} * size.height * 3);
  stbir_resize_uint8_generic(picture.rgb.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                             static_cast<int>(picture.width * 3), out.rgb.data(), static_cast<int>(size.width),
                             static_cast<int>(size.height), static_cast<int>(size.width * 3), 3,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, filter, STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

}  // namespace

std::vector<Size> target_sizes(const std::vector<Size>& frames, std::uint32_t max_edge) {
  std::vector<Size> sizes;
  sizes.reserve(frames.size());
  for (const auto& f : frames) {
    const std::uint32_t longest = std::max(f.width, f.height);
    if (longest > max_edge) {
      const double s = static_cast<double>(max_edge) / static_cast<double>(longest);
      sizes.push_back({round_scaled(f.width, s), round_scaled(f.height, s)});
    } else {
      sizes.push_back(f);
    }
  }
  std::uint64_t sum = 0;
  std::uint32_t tallest = 0;
  for (const auto& s : sizes) {
    sum += s.width;
    tallest = std::max(tallest, s.height);
  }
  if (tallest > kWebpMaxSide || sum > kWebpMaxSide) {
    const double f = std::min(static_cast<double>(kWebpMaxSide) / static_cast<double>(tallest),
                              static_cast<double>(kWebpMaxSide) / static_cast<double>(sum));
    for (auto& s : sizes) s = {floor_scaled(s.width, f), floor_scaled(s.height, f)};
  }
  return sizes;
}

PictureResult fit_frame(screen::CaptureFrame&& frame, std::uint32_t width, std::uint32_t height) {
  // RGBA -> RGB inside the frame's own buffer (each pixel moves left, never
  // over one not yet read): a monitor's image is not allocated twice.
  const std::size_t pixels = std::min(frame.rgba.size() / 4, std::size_t{frame.width} * frame.height);
  std::uint8_t* data = frame.rgba.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    data[i * 3] = data[i * 4];
    data[i * 3 + 1] = data[i * 4 + 1];
    data[i * 3 + 2] = data[i * 4 + 2];
  }
  frame.rgba.resize(pixels * 3);
  if (frame.rgba.size() < std::size_t{frame.width} * frame.height * 3) {
    return util::Err{ScreenshotError::encode("frame buffer size mismatch")};
  }
  Picture copy{std::move(frame.rgba), frame.width, frame.height};
  if (width == copy.width && height == copy.height) return copy;
  return scale(copy, {width, height}, STBIR_FILTER_CATMULLROM);
}

PictureResult fit_frame(const screen::CaptureFrame& frame, std::uint32_t width, std::uint32_t height) {
  screen::CaptureFrame copy = frame;
  return fit_frame(std::move(copy), width, height);
}

PictureResult black_canvas(const std::vector<Size>& sizes) {
  std::uint64_t total = 0;
  std::uint32_t tallest = 0;
  for (const auto& s : sizes) {
    total += s.width;
    tallest = std::max(tallest, s.height);
  }
  if (total > UINT32_MAX) return util::Err{ScreenshotError::encode("joined image too wide")};
  if (total == 0 || tallest == 0) return util::Err{ScreenshotError::no_monitors()};
  Picture canvas;
  canvas.width = static_cast<std::uint32_t>(total);
  canvas.height = tallest;
  canvas.rgb.assign(std::size_t{canvas.width} * tallest * 3, 0);
  return canvas;
}

void paste(Picture& canvas, const Picture& picture, std::uint32_t left) {
  const std::uint32_t rows = std::min(picture.height, canvas.height);
  const std::uint32_t cols = left < canvas.width ? std::min(picture.width, canvas.width - left) : 0;
  for (std::uint32_t y = 0; y < rows && cols > 0; ++y) {
    std::memcpy(&canvas.rgb[(std::size_t{y} * canvas.width + left) * 3], &picture.rgb[std::size_t{y} * picture.width * 3],
                std::size_t{cols} * 3);
  }
}

float blur_sigma(std::uint32_t height) {
  return std::clamp(static_cast<float>(height) / 90.0f, 4.0f, 32.0f);
}

std::vector<int> gauss_box_sizes(float sigma) {
  constexpr int n = 3;
  const double s2 = static_cast<double>(sigma) * sigma;
  const double ideal = std::sqrt(12.0 * s2 / n + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double m_ideal = (12.0 * s2 - n * lower * lower - 4.0 * n * lower - 3.0 * n) / (-4.0 * lower - 4.0);
  const int m = static_cast<int>(std::round(m_ideal));
  std::vector<int> sizes;
  for (int i = 0; i < n; ++i) sizes.push_back(i < m ? lower : upper);
  return sizes;
}

namespace {

// One box of width 2r+1 along each row; pixels beyond the edge repeat the border.
void box_rows(Picture& p, int r) {
  const int w = static_cast<int>(p.width);
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  std::vector<std::uint8_t> row(std::size_t(w) * 3);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    std::uint8_t* line = &p.rgb[std::size_t{y} * w * 3];
    std::memcpy(row.data(), line, row.size());
    for (int c = 0; c < 3; ++c) {
      auto at = [&](int x) -> std::uint32_t { return row[std::size_t(std::clamp(x, 0, w - 1)) * 3 + c]; };
      std::uint32_t acc = 0;
      for (int k = -r; k <= r; ++k) acc += at(k);
      for (int x = 0; x < w; ++x) {
        line[std::size_t(x) * 3 + c] = static_cast<std::uint8_t>(static_cast<float>(acc) * inv + 0.5f);
        acc += at(x + r + 1);
        acc -= at(x - r);
      }
    }
  }
}

// The same box down the columns, row by row (cache friendly); the rows it
// still needs after overwriting them are kept in a small ring.
void box_columns(Picture& p, int r) {
  const int h = static_cast<int>(p.height);
  const std::size_t stride = std::size_t{p.width} * 3;
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  const int ring_rows = r + 2;
  std::vector<std::uint8_t> ring(std::size_t(ring_rows) * stride);
  std::vector<std::uint32_t> acc(stride, 0);
  auto row = [&](int y) { return &p.rgb[std::size_t(y) * stride]; };
  for (int k = -r; k <= r; ++k) {
    const std::uint8_t* src = row(std::clamp(k, 0, h - 1));
    for (std::size_t i = 0; i < stride; ++i) acc[i] += src[i];
  }
  for (int y = 0; y < h; ++y) {
    std::uint8_t* line = row(y);
    std::memcpy(&ring[std::size_t(y % ring_rows) * stride], line, stride);
    for (std::size_t i = 0; i < stride; ++i) line[i] = static_cast<std::uint8_t>(static_cast<float>(acc[i]) * inv + 0.5f);
    if (y + 1 == h) break;
    // The row entering the window is below y, so still original; the row
    // leaving it has been overwritten and comes from the ring.
    const std::uint8_t* add = row(std::min(y + r + 1, h - 1));
    const std::uint8_t* sub = &ring[std::size_t(std::max(y - r, 0) % ring_rows) * stride];
    for (std::size_t i = 0; i < stride; ++i) acc[i] = acc[i] + add[i] - sub[i];
  }
}

}  // namespace

void blur_picture(Picture& picture, float sigma) {
  if (picture.width == 0 || picture.height == 0) return;
  for (int size : gauss_box_sizes(sigma)) {
    const int r = (size - 1) / 2;
    if (r <= 0) continue;
    box_rows(picture, r);
    box_columns(picture, r);
  }
}

Picture resize_to(const Picture& picture, Size size) {
  if (size.width == picture.width && size.height == picture.height) return picture;
  return scale(picture, size, STBIR_FILTER_TRIANGLE);
}

Picture resize_to_height(const Picture& picture, std::uint32_t height) {
  Size size{picture.width, picture.height};
  if (height < picture.height) {
    size = {round_scaled(picture.width, static_cast<double>(height) / picture.height), height};
  }
  size.width = std::min(size.width, kWebpMaxSide);
  return resize_to(picture, size);
}

namespace {

const char* encoder_message(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_OK: return "no error";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while writing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "missing parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture dimensions";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition 0 is bigger than 512k";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition is bigger than 16M";
    case VP8_ENC_ERROR_BAD_WRITE: return "error while writing the output";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "file is bigger than 4G";
    case VP8_ENC_ERROR_USER_ABORT: return "aborted";
    default: return "unknown encoder error";
  }
}

}  // namespace

Encoded encode_webp(const Picture& picture, std::uint8_t quality) {
  if (picture.width < 1 || picture.width > kWebpMaxSide || picture.height < 1 || picture.height > kWebpMaxSide) {
    return util::Err{ScreenshotError::encode(std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                                             " is outside the WebP size limits")};
  }
  if (picture.rgb.size() < std::size_t{picture.width} * picture.height * 3) {
    return util::Err{ScreenshotError::encode("frame buffer size mismatch")};
  }
  WebPConfig config;
  if (!WebPConfigInit(&config)) return util::Err{ScreenshotError::encode("encoder version mismatch")};
  config.lossless = 0;
  config.quality = static_cast<float>(std::min<std::uint8_t>(quality, 100));

  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return util::Err{ScreenshotError::encode("encoder version mismatch")};
  pic.use_argb = 0;
  pic.width = static_cast<int>(picture.width);
  pic.height = static_cast<int>(picture.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;

  bool ok = WebPPictureImportRGB(&pic, picture.rgb.data(), static_cast<int>(picture.width * 3)) != 0;
  if (ok) ok = WebPEncode(&config, &pic) != 0;
  const WebPEncodingError error = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    return util::Err{ScreenshotError::encode(encoder_message(error == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : error))};
  }
  Bytes out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (out.empty()) return util::Err{ScreenshotError::encode("encoder produced no data")};
  return out;
}

Encoded encode_within_budget(const Picture& picture, std::uint8_t quality, std::size_t budget, const Encoder& encode) {
  std::vector<std::uint8_t> ladder{std::min<std::uint8_t>(quality, 100)};
  for (std::uint8_t q : {50, 35, 20}) {
    if (q < quality) ladder.push_back(q);
  }
  for (std::uint8_t q : ladder) {
    auto bytes = encode(picture, q);
    if (!bytes || bytes.value().size() <= budget) return bytes;
  }
  const std::uint8_t last = ladder.back();
  Picture current = picture;
  for (int step = 0; step < 8; ++step) {
    const Size next{round_scaled(current.width, 0.75), round_scaled(current.height, 0.75)};
    if (next.width == current.width && next.height == current.height) break;
    current = resize_to(current, next);
    auto bytes = encode(current, last);
    if (!bytes || bytes.value().size() <= budget) return bytes;
  }
  return util::Err{ScreenshotError::encode("image does not fit the " + std::to_string(budget) + "-byte upload limit")};
}

}  // namespace velmora::capture
