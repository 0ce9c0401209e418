#include "capture/renditions.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>

#include "capture/screenshot.h"
#include "harness/capture_log.h"
#include "fakes/fake_capturer.h"

namespace velmora::capture {
namespace {

using fakes::FakeCapturer;
using Kind = ScreenshotError::Kind;

struct WebpInfo {
  int width = 0;
  int height = 0;
  bool lossy_vp8 = false;  // a plain RIFF/WEBP file with one "VP8 " chunk, no alpha
};

WebpInfo inspect(const Bytes& file) {
  WebpInfo info;
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(file.data(), file.size(), &f) != VP8_STATUS_OK) return info;
  info.width = f.width;
  info.height = f.height;
  info.lossy_vp8 = file.size() > 16 && std::memcmp(file.data(), "RIFF", 4) == 0 &&
                   std::memcmp(file.data() + 8, "WEBPVP8 ", 8) == 0 && !f.has_alpha && f.format == 1;
  return info;
}

Picture noise(std::uint32_t w, std::uint32_t h, unsigned seed = 1) {
  Picture p{std::vector<std::uint8_t>(std::size_t{w} * h * 3), w, h};
  std::mt19937 rng(seed);
  for (auto& b : p.rgb) b = static_cast<std::uint8_t>(rng());
  return p;
}

// Frames with some structure, so that the encoder has work to do.
screen::CaptureFrame pattern(std::uint32_t w, std::uint32_t h) {
  auto f = FakeCapturer::solid(w, h, 0, 0, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &f.rgba[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>((x / 16 + y / 16) % 2 ? 200 : 30);
    }
  }
  return f;
}

// --- sizes -------------------------------------------------------------

TEST(TargetSizes, CapEachMonitorThenFitTheWebpSide) {
  struct Case {
    const char* name;
    std::vector<Size> frames;
    std::uint32_t max_edge;
    std::vector<Size> expected;
  };
  const std::vector<Size> nine(9, Size{1920, 1080});
  const Case cases[] = {
      {"landscape above the cap", {{2560, 1440}}, 1920, {{1920, 1080}}},
      {"portrait above the cap", {{2160, 3840}}, 1920, {{1080, 1920}}},
      {"at the cap", {{1920, 1080}}, 1920, {{1920, 1080}}},
      {"small stays", {{800, 600}}, 1920, {{800, 600}}},
      {"halves round away from zero", {{3, 1}}, 2, {{2, 1}}},
      {"never below one pixel", {{10000, 1}}, 1920, {{1920, 1}}},
      {"two monitors", {{1920, 1080}, {1280, 1024}}, 1920, {{1920, 1080}, {1280, 1024}}},
      {"nine monitors exceed the joined width", nine, 1920, std::vector<Size>(9, Size{1820, 1023})},
      {"too tall for WebP", {{100, 17000}}, 20000, {{96, 16383}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(target_sizes(c.frames, c.max_edge), c.expected);
  }
}

struct RenditionCase {
  const char* name;
  std::vector<Size> monitors;
  Size original, tooltip, thumb;
};

TEST(BuildScreenshot, ImageSizes) {
  const RenditionCase cases[] = {
      {"one 2560x1440 monitor", {{2560, 1440}}, {1920, 1080}, {533, 300}, {178, 100}},
      {"portrait 2160x3840", {{2160, 3840}}, {1080, 1920}, {169, 300}, {56, 100}},
      {"two monitors side by side", {{1920, 1080}, {1280, 1024}}, {3200, 1080}, {889, 300}, {296, 100}},
      {"250 high: tooltip kept, thumb from it", {{640, 250}}, {640, 250}, {640, 250}, {256, 100}},
      {"80 high: nothing enlarged", {{200, 80}}, {200, 80}, {200, 80}, {200, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCapturer capturer;
    for (auto m : c.monitors) capturer.frames.push_back(pattern(m.width, m.height));
    auto r = build_screenshot(capturer, ImageOptions{}, c.monitors.size() > 1, false);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->content_type, "image/webp");
    EXPECT_EQ(r->monitor_count, c.monitors.size());
    const std::pair<const Bytes*, Size> images[] = {
        {&r->original, c.original}, {&r->tooltip, c.tooltip}, {&r->thumb, c.thumb}};
    for (auto [bytes, size] : images) {
      auto info = inspect(*bytes);
      EXPECT_TRUE(info.lossy_vp8);
      EXPECT_EQ(Size(std::uint32_t(info.width), std::uint32_t(info.height)), size);
    }
    EXPECT_LE(r->original.size(), kOriginalBudget);
    EXPECT_LE(r->tooltip.size(), kTooltipBudget);
    EXPECT_LE(r->thumb.size(), kThumbBudget);
    EXPECT_EQ(capturer.calls, std::vector<bool>{c.monitors.size() > 1});
  }
}

TEST(BuildScreenshot, JoinsMainMonitorFirstOnBlack) {
  FakeCapturer capturer;
  capturer.frames = {FakeCapturer::solid(1920, 1080, 220, 20, 20), FakeCapturer::solid(1280, 1024, 20, 20, 220)};
  auto r = build_screenshot(capturer, ImageOptions{}, true, false);
  ASSERT_TRUE(r.ok()) << r.error().display();
  int w = 0, h = 0;
  std::uint8_t* rgb = WebPDecodeRGB(r->original.data(), r->original.size(), &w, &h);
  ASSERT_NE(rgb, nullptr);
  ASSERT_EQ(w, 3200);
  ASSERT_EQ(h, 1080);
  auto px = [&](int x, int y) {
    const std::uint8_t* p = rgb + (std::size_t(y) * w + x) * 3;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  auto near = [](std::vector<int> a, std::vector<int> b) {
    for (int i = 0; i < 3; ++i) {
      if (std::abs(a[i] - b[i]) > 12) return false;
    }
    return true;
  };
  EXPECT_TRUE(near(px(100, 500), {220, 20, 20}));
  EXPECT_TRUE(near(px(1919 - 8, 1070), {220, 20, 20}));
  EXPECT_TRUE(near(px(2500, 500), {20, 20, 220}));
  EXPECT_TRUE(near(px(2500, 1020), {20, 20, 220}));
  EXPECT_TRUE(near(px(2500, 1060), {0, 0, 0}));  // the band under the shorter monitor
  WebPFree(rgb);
}

// The screenshot made from all frames held at once, step by step: what the
// join of one monitor at a time must give byte for byte.
Renditions all_at_once(const std::vector<screen::CaptureFrame>& frames, bool blur) {
  std::vector<Size> sizes;
  for (const auto& f : frames) sizes.push_back({f.width, f.height});
  sizes = target_sizes(sizes, 1920);
  Picture picture;
  if (frames.size() == 1) {
    picture = fit_frame(frames[0], sizes[0].width, sizes[0].height).value();
  } else {
    picture = black_canvas(sizes).value();
    std::uint32_t left = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      paste(picture, fit_frame(frames[i], sizes[i].width, sizes[i].height).value(), left);
      left += sizes[i].width;
    }
  }
  if (blur) blur_picture(picture, blur_sigma(picture.height));
  const Picture tooltip = resize_to_height(picture, 300);
  const Picture thumb = resize_to_height(tooltip.height < 100 ? picture : tooltip, 100);
  Renditions out;
  out.original = encode_within_budget(picture, 70, kOriginalBudget).value();
  out.thumb = encode_within_budget(thumb, 70, kThumbBudget).value();
  out.tooltip = encode_within_budget(tooltip, 70, kTooltipBudget).value();
  out.monitor_count = static_cast<std::uint32_t>(frames.size());
  return out;
}

void expect_same(const Renditions& got, const Renditions& want) {
  EXPECT_EQ(got.monitor_count, want.monitor_count);
  EXPECT_TRUE(got.original == want.original) << "original differs";
  EXPECT_TRUE(got.tooltip == want.tooltip) << "tooltip differs";
  EXPECT_TRUE(got.thumb == want.thumb) << "thumb differs";
}

// Nine monitors 1920 wide overflow the WebP width (each becomes 1820 wide);
// four rows keep the frames small.
std::vector<screen::CaptureFrame> nine_strips() {
  std::vector<screen::CaptureFrame> frames;
  for (int i = 0; i < 9; ++i) frames.push_back(pattern(1920, 4 + std::uint32_t(i % 3)));
  return frames;
}

TEST(BuildScreenshot, OneMonitorAtATimeGivesTheAllAtOncePicture) {
  struct Case {
    const char* name;
    std::vector<screen::CaptureFrame> frames;
    bool blur;
  };
  const Case cases[] = {
      {"one monitor above the cap", {pattern(2560, 40)}, false},
      {"main taller, second shorter", {pattern(64, 48), pattern(40, 30)}, false},
      {"main shorter, capped second", {pattern(100, 20), pattern(2400, 60), pattern(33, 70)}, true},
      {"nine monitors over the WebP width", nine_strips(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCapturer capturer;
    capturer.frames = c.frames;
    auto r = build_screenshot(capturer, ImageOptions{}, c.frames.size() > 1, c.blur);
    ASSERT_TRUE(r.ok()) << r.error().display();
    expect_same(*r, all_at_once(c.frames, c.blur));
    std::vector<std::size_t> in_order(c.frames.size());
    std::iota(in_order.begin(), in_order.end(), std::size_t{0});
    EXPECT_EQ(*capturer.reads, in_order);  // each monitor read once, main first
  }
}

TEST(BuildScreenshot, SecondaryMonitorLeftOutMidwayIsAsIfItWereNotThere) {
  fakes::CaptureLog log;
  FakeCapturer capturer;
  capturer.frames = nine_strips();
  capturer.failing = {4};  // without it the other eight fit the WebP width unscaled
  auto r = build_screenshot(capturer, ImageOptions{}, true, false);
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto eight = nine_strips();
  eight.erase(eight.begin() + 4);
  expect_same(*r, all_at_once(eight, false));
  EXPECT_EQ(*capturer.reads, (std::vector<std::size_t>{0, 1, 2, 3, 4, 0, 1, 2, 3, 5, 6, 7, 8}));
  auto warnings = log.find("a secondary monitor could not be captured; skipped");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(fakes::CaptureLog::field(warnings[0], "monitor"), "4");

  FakeCapturer main_fails;
  main_fails.frames = nine_strips();
  main_fails.failing = {0};
  EXPECT_EQ(build_screenshot(main_fails, ImageOptions{}, true, false).error(),
            ScreenshotError::os("capture monitor failed"));
  EXPECT_EQ(*main_fails.reads, std::vector<std::size_t>{0});
}

TEST(BuildScreenshot, BlurredScreenshotHasTheSameSizes) {
  FakeCapturer capturer;
  capturer.frames = {pattern(800, 600)};
  auto r = build_screenshot(capturer, ImageOptions{}, false, true);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(inspect(r->original).width, 800);
  EXPECT_EQ(inspect(r->tooltip).width, 400);
  EXPECT_EQ(inspect(r->thumb).width, 133);
  auto sharp = build_screenshot(capturer, ImageOptions{}, false, false);
  EXPECT_LT(r->original.size(), sharp->original.size());  // the checkerboard is gone
}

TEST(BuildScreenshot, RefusesBadFramesAndOptions) {
  auto short_frame = FakeCapturer::solid(1920, 1080, 1, 2, 3);
  short_frame.rgba.pop_back();
  struct Case {
    const char* name;
    std::vector<screen::CaptureFrame> frames;
    ImageOptions options;
    ScreenshotError expected;
  };
  const Case cases[] = {
      {"no frames", {}, {}, ScreenshotError::no_monitors()},
      {"zero width", {screen::CaptureFrame{{}, 0, 1080}}, {}, ScreenshotError::encode("empty frame")},
      {"one byte short", {short_frame}, {}, ScreenshotError::encode("frame 1920x1080 has 8294399 bytes, expected 8294400")},
      {"first bad frame decides",
       {FakeCapturer::solid(4, 4, 0, 0, 0), screen::CaptureFrame{{1}, 1, 1}, screen::CaptureFrame{{}, 0, 1}},
       {},
       ScreenshotError::encode("frame 1x1 has 1 bytes, expected 4")},
      {"zero max edge", {FakeCapturer::solid(4, 4, 0, 0, 0)}, {0, 100, 300, 70},
       ScreenshotError::encode("image options must be positive")},
      {"zero thumb height", {FakeCapturer::solid(4, 4, 0, 0, 0)}, {1920, 0, 300, 70},
       ScreenshotError::encode("image options must be positive")},
      {"zero tooltip height", {FakeCapturer::solid(4, 4, 0, 0, 0)}, {1920, 100, 0, 70},
       ScreenshotError::encode("image options must be positive")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCapturer capturer;
    capturer.frames = c.frames;
    auto r = build_screenshot(capturer, c.options, true, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
  auto empty = ScreenshotError::encode("empty frame");
  EXPECT_EQ(screenshot_error_into_app_error(empty),
            error::BridgeError::from_string(error::ErrorCode::Internal, "encode failed: empty frame"));
}

TEST(BuildScreenshot, CaptureFailureIsPassedOn) {
  FakeCapturer capturer;
  capturer.error = ScreenshotError::refused("capture monitor: screen capture was refused");
  CaptureScreenshotter shots(std::make_unique<FakeCapturer>(capturer));
  auto r = shots.take(false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), *capturer.error);
}

// --- scaling -----------------------------------------------------------

TEST(ResizeToHeight, ScalesDownOnlyAndKeepsTheWebpWidth) {
  struct Case {
    Size from;
    std::uint32_t height;
    Size expected;
  };
  const Case cases[] = {
      {{1920, 1080}, 300, {533, 300}}, {{533, 300}, 100, {178, 100}}, {{3, 2}, 1, {2, 1}},
      {{250, 80}, 300, {250, 80}},     {{10000, 3}, 1, {3333, 1}},     {{17000, 4}, 100, {16383, 4}},
  };
  for (const auto& c : cases) {
    auto out = resize_to_height(noise(c.from.width, c.from.height), c.height);
    EXPECT_EQ(Size(out.width, out.height), c.expected);
    EXPECT_EQ(out.rgb.size(), std::size_t{c.expected.width} * c.expected.height * 3);
  }
}

TEST(FitFrame, DropsAlphaAndScales) {
  screen::CaptureFrame f{{1, 2, 3, 0, 4, 5, 6, 9}, 2, 1};
  auto same = fit_frame(f, 2, 1);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->rgb, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  auto solid = fit_frame(FakeCapturer::solid(40, 30, 90, 100, 110), 17, 9);
  ASSERT_TRUE(solid.ok());
  EXPECT_EQ(Size(solid->width, solid->height), Size(17, 9));
  EXPECT_TRUE(std::all_of(solid->rgb.begin(), solid->rgb.end(), [](int v) { return v >= 89 && v <= 111; }));
  screen::CaptureFrame bad{{1, 2, 3, 4}, 2, 1};
  EXPECT_EQ(fit_frame(bad, 2, 1).error(), ScreenshotError::encode("frame buffer size mismatch"));
}

// --- blur --------------------------------------------------------------

TEST(Blur, SigmaFollowsHeightWithinBounds) {
  EXPECT_FLOAT_EQ(blur_sigma(300), 4.0f);
  EXPECT_FLOAT_EQ(blur_sigma(1080), 12.0f);
  EXPECT_FLOAT_EQ(blur_sigma(1800), 20.0f);
  EXPECT_FLOAT_EQ(blur_sigma(16383), 32.0f);
  EXPECT_FLOAT_EQ(blur_sigma(1), 4.0f);
}

TEST(Blur, ThreeOddBoxesMatchTheGaussianVariance) {
  EXPECT_EQ(gauss_box_sizes(12.0f), (std::vector<int>{23, 23, 25}));
  for (float sigma : {4.0f, 7.5f, 12.0f, 20.0f, 32.0f}) {
    auto sizes = gauss_box_sizes(sigma);
    ASSERT_EQ(sizes.size(), 3u);
    double variance = 0;
    for (int w : sizes) {
      EXPECT_EQ(w % 2, 1);
      variance += (double(w) * w - 1) / 12;
    }
    EXPECT_NEAR(variance, double(sigma) * sigma, double(sigma) * sigma * 0.1) << sigma;
  }
}

// The blur against a direct (slow) three-box blur with repeated edges.
Picture reference_blur(Picture p, float sigma) {
  const int w = int(p.width), h = int(p.height);
  for (int size : gauss_box_sizes(sigma)) {
    const int r = (size - 1) / 2;
    for (int pass = 0; pass < 2; ++pass) {
      const Picture in = p;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          for (int c = 0; c < 3; ++c) {
            unsigned sum = 0;
            for (int k = -r; k <= r; ++k) {
              const int xx = pass == 0 ? std::clamp(x + k, 0, w - 1) : x;
              const int yy = pass == 1 ? std::clamp(y + k, 0, h - 1) : y;
              sum += in.rgb[(std::size_t(yy) * w + xx) * 3 + c];
            }
            p.rgb[(std::size_t(y) * w + x) * 3 + c] =
                static_cast<std::uint8_t>(float(sum) * (1.0f / float(size)) + 0.5f);
          }
        }
      }
    }
  }
  return p;
}

TEST(Blur, MatchesThreeDirectBoxBlurs) {
  for (Size s : {Size{37, 23}, Size{5, 40}, Size{1, 1}, Size{64, 3}}) {
    const auto input = noise(s.width, s.height, s.width);
    auto blurred = input;
    blur_picture(blurred, 4.0f);
    EXPECT_EQ(blurred.rgb, reference_blur(input, 4.0f).rgb) << s.width << "x" << s.height;
  }
  Picture flat{std::vector<std::uint8_t>(30 * 20 * 3, 77), 30, 20};
  blur_picture(flat, 6.0f);
  EXPECT_TRUE(std::all_of(flat.rgb.begin(), flat.rgb.end(), [](int v) { return v == 77; }));
}

// --- encoding ----------------------------------------------------------

TEST(EncodeWebp, LossyRgbWithoutAlpha) {
  auto r = encode_webp(noise(64, 48), 70);
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto info = inspect(*r);
  EXPECT_TRUE(info.lossy_vp8);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_TRUE(encode_webp(noise(16383, 1), 255).ok());  // quality held at 100
  EXPECT_LT(encode_webp(noise(64, 48), 20)->size(), r->size());
}

TEST(EncodeWebp, RefusesSizesOutsideTheLimits) {
  for (Size s : {Size{0, 5}, Size{5, 0}, Size{16384, 1}, Size{1, 16384}}) {
    Picture p{std::vector<std::uint8_t>(std::size_t{s.width} * s.height * 3), s.width, s.height};
    EXPECT_EQ(encode_webp(p, 70).error(),
              ScreenshotError::encode(std::to_string(s.width) + "x" + std::to_string(s.height) +
                                      " is outside the WebP size limits"));
  }
}

// Records each call; a file "fits" once the picture is small or the quality low enough.
struct RecordingEncoder {
  struct Call {
    Size size;
    std::uint8_t quality;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  std::uint32_t fits_at_width = 0;
  std::uint8_t fits_at_quality = 0;
  std::optional<std::size_t> fail_at_call;

  Encoder encoder() {
    return [this](const Picture& p, std::uint8_t q) -> Encoded {
      calls.push_back({{p.width, p.height}, q});
      if (fail_at_call && calls.size() == *fail_at_call) return util::Err{ScreenshotError::encode("boom")};
      const bool fits = p.width <= fits_at_width || q <= fits_at_quality;
      return Bytes(fits ? 10 : 1000, 0);
    };
  }
};

TEST(EncodeWithinBudget, QualityLadder) {
  struct Case {
    std::uint8_t quality;
    std::vector<std::uint8_t> ladder;
  };
  const Case cases[] = {{70, {70, 50, 35, 20}}, {40, {40, 35, 20}}, {20, {20}}, {10, {10}}, {200, {100, 50, 35, 20}}};
  for (const auto& c : cases) {
    RecordingEncoder enc;
    enc.fits_at_width = 1;  // only the last rung fits
    enc.fits_at_quality = c.ladder.back();
    auto r = encode_within_budget(noise(20, 10), c.quality, 100, enc.encoder());
    ASSERT_TRUE(r.ok());
    std::vector<std::uint8_t> tried;
    for (auto& call : enc.calls) tried.push_back(call.quality);
    EXPECT_EQ(tried, c.ladder) << int(c.quality);
  }
}

TEST(EncodeWithinBudget, DownscalesAtTheLastQualityThenGivesUp) {
  RecordingEncoder enc;
  auto r = encode_within_budget(noise(1920, 1080), 70, 100, enc.encoder());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ScreenshotError::encode("image does not fit the 100-byte upload limit"));
  ASSERT_EQ(enc.calls.size(), 4u + 8u);
  const std::vector<Size> steps = {{1440, 810}, {1080, 608}, {810, 456}, {608, 342},
                                   {456, 257},  {342, 193},  {257, 145}, {193, 109}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(enc.calls[4 + i], (RecordingEncoder::Call{steps[i], 20})) << i;
  }

  RecordingEncoder fits;
  fits.fits_at_width = 1080;
  auto ok = encode_within_budget(noise(1920, 1080), 70, 100, fits.encoder());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(fits.calls.back(), (RecordingEncoder::Call{{1080, 608}, 20}));
  EXPECT_EQ(fits.calls.size(), 6u);

  auto too_big = [](const Picture&, std::uint8_t) -> Encoded { return Bytes(kOriginalBudget + 1, 0); };
  auto budget = encode_within_budget(noise(1920, 1080), 70, kOriginalBudget, too_big);
  EXPECT_FALSE(budget.ok());
  EXPECT_EQ(budget.error().display(), "encode failed: image does not fit the 10485760-byte upload limit");
}

TEST(EncodeWithinBudget, StopsWhenTheSizeNoLongerChangesAndPassesFailuresOn) {
  RecordingEncoder tiny;
  EXPECT_FALSE(encode_within_budget(noise(2, 1), 70, 100, tiny.encoder()).ok());
  // 2x1 -> 2x1 (1.5 rounds to 2, 0.75 to 1): no step at all
  EXPECT_EQ(tiny.calls.size(), 4u);

  RecordingEncoder failing;
  failing.fail_at_call = 2;
  EXPECT_EQ(encode_within_budget(noise(20, 10), 70, 100, failing.encoder()).error(), ScreenshotError::encode("boom"));
  EXPECT_EQ(failing.calls.size(), 2u);
  failing.calls.clear();
  failing.fail_at_call = 6;
  EXPECT_EQ(encode_within_budget(noise(20, 10), 70, 100, failing.encoder()).error(), ScreenshotError::encode("boom"));
}

TEST(EncodeWithinBudget, RealEncoderFitsASmallBudget) {
  const auto picture = noise(320, 240);
  const std::size_t budget = 6000;
  ASSERT_GT(encode_webp(picture, 20)->size(), budget);  // the ladder alone cannot make it
  auto r = encode_within_budget(picture, 70, budget);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_LE(r->size(), budget);
  auto info = inspect(*r);
  EXPECT_TRUE(info.lossy_vp8);
  EXPECT_LT(info.width, 320);
  EXPECT_NEAR(double(info.width) / info.height, 4.0 / 3.0, 0.02);
}

}  // namespace
}  // namespace velmora::capture
