// Time and peak memory of making the three renditions of a screenshot.
// Run: build/linux-release/bench/velmora_bench_renditions; the peak memory is the
// process's, so read it with one benchmark per run (--benchmark_filter=NineMonitorsBlurred).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <optional>
#include <random>

#include "capture/screen.h"
#include "capture/screenshot.h"

namespace velmora::capture {
namespace {

// Something like a desktop: flat panels, gradients and a band of "text" noise,
// so that the encoder does realistic work.
screen::CaptureFrame desktop(std::uint32_t w, std::uint32_t h, unsigned seed) {
  screen::CaptureFrame f;
  f.width = w;
  f.height = h;
  f.rgba.resize(std::size_t{w} * h * 4);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &f.rgba[(std::size_t{y} * w + x) * 4];
      const bool text = (y / 18) % 3 == 1 && (x / 9) % 7 != 0 && x > w / 5;
      const std::uint8_t glyph = text && (rng() & 3) == 0 ? 30 : 235;
      p[0] = x < w / 5 ? std::uint8_t(40 + y * 60 / h) : glyph;
      p[1] = x < w / 5 ? std::uint8_t(50 + x % 40) : glyph;
      p[2] = x < w / 5 ? 90 : std::uint8_t(glyph - (y < 40 ? 60 : 0));
      p[3] = 255;
    }
  }
  return f;
}

// Makes each monitor's pixels when it is read, as a real capture fills a
// fresh buffer per monitor, so the benchmark holds no frames of its own.
class DesktopCapturer : public screen::ScreenCapturer {
 public:
  DesktopCapturer(std::size_t count, std::uint32_t w, std::uint32_t h) : count_(count), w_(w), h_(h) {}
  util::Result<screen::MonitorReader, ScreenshotError> open(bool) override {
    return screen::MonitorReader(std::vector<Size>(count_, Size{w_, h_}), [this](std::size_t p) {
      return screen::MonitorRead(std::optional<screen::CaptureFrame>(desktop(w_, h_, unsigned(p))));
    });
  }

 private:
  std::size_t count_;
  std::uint32_t w_, h_;
};

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void run(benchmark::State& state, std::size_t monitors, std::uint32_t w, std::uint32_t h, bool blur) {
  DesktopCapturer capturer(monitors, w, h);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = build_screenshot(capturer, ImageOptions{}, monitors > 1, blur);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    bytes = r->original.size() + r->tooltip.size() + r->thumb.size();
  }
  state.counters["webp_bytes"] = double(bytes);
  // The process's peak so far: run one benchmark alone (--benchmark_filter) to read its own.
  state.counters["peak_rss_MiB"] = double(peak_rss_kib()) / 1024.0;
}

void OneMonitor1080p(benchmark::State& s) { run(s, 1, 1920, 1080, false); }
void OneMonitor1440p(benchmark::State& s) { run(s, 1, 2560, 1440, false); }
void TwoMonitorsBlurred(benchmark::State& s) { run(s, 2, 1920, 1080, true); }
void NineMonitorsBlurred(benchmark::State& s) { run(s, 9, 1920, 1080, true); }

// The encoder alone on the three pictures of one 1920x1080 capture at
// quality 70: the floor the whole path is compared with.
void EncodeOnly1080p(benchmark::State& state) {
  auto frame = desktop(1920, 1080, 0);
  const Picture original = fit_frame(frame, 1920, 1080).value();
  const Picture tooltip = resize_to_height(original, 300);
  const Picture thumb = resize_to_height(tooltip, 100);
  for (auto _ : state) {
    for (const Picture* p : {&original, &thumb, &tooltip}) benchmark::DoNotOptimize(encode_webp(*p, 70));
  }
}

BENCHMARK(OneMonitor1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeOnly1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(OneMonitor1440p)->Unit(benchmark::kMillisecond);
BENCHMARK(TwoMonitorsBlurred)->Unit(benchmark::kMillisecond);
BENCHMARK(NineMonitorsBlurred)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velmora::capture

BENCHMARK_MAIN();
