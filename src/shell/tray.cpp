#include "shell/tray.h"

namespace velmora::shell::tray {

void refresh(framework::AppHandle&, const core::TrackerSnapshot&) {}

}  // namespace velmora::shell::tray
