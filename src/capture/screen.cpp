#include "capture/screen.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <numeric>
#include <string>

#include "diag/log.h"

namespace velmora::capture::screen {

namespace {
constexpr std::string_view kTarget = "velmora_desktop_lib::capture::screen";
}

std::vector<std::size_t> spatial_order(const std::vector<MonitorPlacement>& monitors) {
  std::vector<std::size_t> order(monitors.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& ma = monitors[a];
    const auto& mb = monitors[b];
    if (ma.x != mb.x) return ma.x < mb.x;
    if (ma.y != mb.y) return ma.y < mb.y;
    return a < b;
  });
  return order;
}

std::optional<std::size_t> main_monitor(const std::vector<MonitorPlacement>& monitors) {
  if (monitors.empty()) return std::nullopt;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) return i;
  }
  std::size_t best = 0;
  std::int64_t best_distance = INT64_MAX;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int64_t d = std::llabs(std::int64_t{monitors[i].x}) + std::llabs(std::int64_t{monitors[i].y});
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

std::vector<std::size_t> select_monitors(const std::vector<MonitorPlacement>& monitors, bool all_monitors) {
  const auto main = main_monitor(monitors);
  if (!main) return {};
  std::vector<std::size_t> selection{*main};
  if (!all_monitors) return selection;
  for (std::size_t i : spatial_order(monitors)) {
    if (i != *main) selection.push_back(i);
  }
  return selection;
}

ScreenshotError classify_capture_error(std::string_view context, std::string_view failure) {
  std::string lower(failure);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 6> kRefusals = {
      "denied", "not permitted", "cancelled", "canceled", "not authorized", "access is denied"};
  for (auto word : kRefusals) {
    if (lower.find(word) != std::string::npos) {
      return ScreenshotError::refused(std::string(context) + ": screen capture was refused");
    }
  }
  return ScreenshotError::os(std::string(context) + " failed");
}

MonitorReader::MonitorReader(std::vector<Size> sizes, ReadOne read_one)
    : sizes_(std::move(sizes)), read_one_(std::move(read_one)) {}

MonitorRead MonitorReader::read(std::size_t position) const {
  try {
    return read_one_(position);
  } catch (...) {
    return util::Err{ScreenshotError::os("screen capture failed unexpectedly")};
  }
}

Frames read_all(const MonitorReader& reader) {
  std::vector<CaptureFrame> frames;
  frames.reserve(reader.sizes().size());
  for (std::size_t p = 0; p < reader.sizes().size(); ++p) {
    auto frame = reader.read(p);
    if (!frame) return util::Err{std::move(frame).error()};
    if (*frame) frames.push_back(std::move(**frame));
  }
  if (frames.empty()) return util::Err{ScreenshotError::no_monitors()};
  return frames;
}

MonitorRead selected_monitor(std::size_t position, FrameResult captured) {
  if (captured) {
    const auto& f = captured.value();
    if (f.width == 0 || f.height == 0 || f.rgba.size() != std::uint64_t{f.width} * std::uint64_t{f.height} * 4) {
      captured = util::Err{ScreenshotError::os("monitor returned an empty image")};
    }
  }
  if (captured) return std::optional<CaptureFrame>(std::move(captured).value());
  if (position == 0) return util::Err{std::move(captured).error()};
  diag::warn(kTarget, "a secondary monitor could not be captured; skipped", {{"monitor", position}});
  return MonitorRead(std::nullopt);
}

Frames capture_selected(const std::vector<std::size_t>& selection, const CaptureOne& capture_one) {
  const MonitorReader reader(std::vector<Size>(selection.size()), [&](std::size_t p) {
    return selected_monitor(p, capture_one(selection[p]));
  });
  return read_all(reader);
}

Frames capture_monitors(bool all_monitors) {
  auto reader = open_monitors(all_monitors);
  if (!reader) return util::Err{std::move(reader).error()};
  return read_all(reader.value());
}

void bgra_to_rgba(std::vector<std::uint8_t>& pixels, bool fix_zero_alpha) {
  const std::size_t n = pixels.size() / 4 * 4;
  std::uint8_t* p = pixels.data();
  for (std::size_t i = 0; i < n; i += 4) {
    std::swap(p[i], p[i + 2]);
    if (fix_zero_alpha && p[i + 3] == 0) p[i + 3] = 255;
  }
}

bool is_recent_build(std::optional<std::string_view> build_number) {
  if (!build_number) return false;
  std::string_view s = *build_number;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return false;  // not a 32-bit build number
  }
  return value >= 9200;
}

}  // namespace velmora::capture::screen
