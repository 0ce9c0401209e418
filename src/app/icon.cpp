#include "app/icon.h"

#include <algorithm>

#include "app/tray_icon_png.h"

namespace velmora::app::config {

std::span<const std::uint8_t> tray_icon_png() { return kTrayIconPng; }

std::vector<std::uint8_t> icon_rgba(std::span<const std::uint8_t> colour_bgra,
                                    std::span<const std::uint8_t> mask_bgra) {
  std::vector<std::uint8_t> out(colour_bgra.begin(), colour_bgra.end() - colour_bgra.size() % 4);
  const std::size_t pixels = out.size() / 4;
  bool any_alpha = false;
  for (std::size_t i = 0; i < pixels && !any_alpha; ++i) any_alpha = out[i * 4 + 3] != 0;
  if (!any_alpha) {
    // Icons drawn before alpha existed keep their outline in the mask.
    const std::size_t n = std::min(pixels, mask_bgra.size() / 4);
    for (std::size_t i = 0; i < n; ++i) out[i * 4 + 3] = mask_bgra[i * 4] == 0 ? 255 : 0;
  }
  for (std::size_t i = 0; i < pixels; ++i) std::swap(out[i * 4], out[i * 4 + 2]);
  return out;
}

}  // namespace velmora::app::config
