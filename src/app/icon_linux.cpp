#include "app/icon.h"
#include "shell/tray.h"

namespace velmora::app::config {

std::optional<Icon> load_default_window_icon() {
  auto decoded = shell::tray::decode_png(tray_icon_png());
  if (!decoded) return std::nullopt;
  return Icon{decoded->width, decoded->height, std::move(decoded->rgba)};
}

}  // namespace velmora::app::config
