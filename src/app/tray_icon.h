#pragma once
// The tray icon's picture, built into the program from resources/tray.png.
#include <cstdint>
#include <span>

namespace velmora::app {

std::span<const std::uint8_t> tray_icon_png();

}  // namespace velmora::app
