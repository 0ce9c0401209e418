#pragma once
// The tray icon "velmora-tray".
#include "core/snapshot.h"
#include "framework/app.h"

namespace velmora::shell::tray {

// Redraws the tray from a snapshot; main thread only. Does nothing while no tray exists.
void refresh(framework::AppHandle& app, const core::TrackerSnapshot& snapshot);

}  // namespace velmora::shell::tray
