#pragma once
// One capture: sensors, screenshot, queue, events, and the draw of the next interval.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine.h"
#include "error/error.h"
#include "core/queue_records.h"

namespace velmora::engine {

// The queued capture; none when nothing was due, the interval was skipped or
// permissions are missing.
using TickResult = error::BridgeResult<std::optional<core::CaptureRecord>>;

TickResult capture_tick(core::Engine& engine);

// Sets the next capture after a tick, if the run the tick started under still
// runs; a successful capture of an ended run still becomes the last capture.
void draw_next_capture(core::Engine& engine, std::uint64_t generation, bool success, std::int64_t captured_at = 0);

// Clears capture_running and signals capture_done.
void finish_capture(core::Engine& engine);

// Trimmed and cut to n characters; none when blank.
std::optional<std::string> clip_text(std::optional<std::string_view> text, std::size_t n);

}  // namespace velmora::engine
