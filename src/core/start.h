#pragma once
// Starting a run: every check that must hold before captures may be taken.
#include "core/engine.h"
#include "core/snapshot.h"
#include "core/tracking.h"
#include "error/error.h"

namespace velmora::core {

inline constexpr std::size_t kMaxCustomTaskNameChars = 1000;

// The target rules of a start; nothing in the target is trimmed or changed.
error::BridgeResult<void> check_target(const TrackingTarget& target);

// The body of tracker_start. Runs under the Engine mutex from the first check
// to the publish; wakes the scheduler after releasing it.
error::BridgeResult<TrackerSnapshot> start_tracking(Engine& engine, const StartTrackingRequest& request);

}  // namespace velmora::core
