#pragma once
// The tracker's schedule as the capture scheduler reads it.
#include <cstdint>
#include <optional>

#include "core/engine.h"

namespace velmora::engine {

// The next capture time of an active run; re-drawn from now when the clock was
// set back (the time lies further ahead than the interval plus a minute).
std::optional<std::int64_t> next_capture_at(core::Engine& engine);

}  // namespace velmora::engine
