#pragma once
// The program's icon: the 128 pixel picture the tray icon is drawn from, and
// the default window icon as RGBA pixels.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::app::config {

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom
};

// The icon resource's number in the executable.
inline constexpr int kIconResource = 32512;

// An icon's colour pixels (blue, green, red, alpha; rows top to bottom) as
// RGBA. An icon whose colour has no alpha at all takes its transparency from
// the mask (same layout): opaque where the mask's first byte is 0.
std::vector<std::uint8_t> icon_rgba(std::span<const std::uint8_t> colour_bgra,
                                    std::span<const std::uint8_t> mask_bgra);

// The tray icon's picture: a 128 by 128 8-bit RGBA PNG built into the program.
std::span<const std::uint8_t> tray_icon_png();

// On Windows the executable's icon at the system's large icon size; on Linux,
// where executables carry no icon, the tray icon's picture. None when it
// cannot be had.
std::optional<Icon> load_default_window_icon();

}  // namespace velmora::app::config
