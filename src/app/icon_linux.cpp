#include "app/icon.h"

namespace velmora::app::config {

std::optional<Icon> load_default_window_icon() { return std::nullopt; }

}  // namespace velmora::app::config
