/*
 * Returns when the next capture is due while tracking or offline, and re-draws it when the wall
 * clock was set back.
 */
#include "engine/next_capture.h"

#include "core/random.h"
#include "diag/log.h"
#include "util/saturating.h"

namespace velmora::engine {

std::optional<std::int64_t> next_capture_at(core::Engine& engine) {
  std::lock_guard lock(engine.mutex);
  auto& st = engine.state;
  bool active = st.status == core::TrackerStatus::Tracking || st.status == core::TrackerStatus::Offline;
  if (!active || !st.next_capture_at) return std::nullopt;
  std::int64_t now = engine.clock->now_ms();
  std::int64_t allowance =
      (st.session ? static_cast<std::int64_t>(st.session->interval_minutes) * engine.minute_ms : 0) + 60'000;
  // With a 10-minute interval and minute_ms 60000, the allowance is 660000 ms. A due time further
  // ahead than that means the clock went back, and the new interval is published.
  if (st.settings && st.session && util::saturating_sub(*st.next_capture_at, now) > allowance) {
    diag::warn("velmora_desktop_lib::engine", "the clock was set back: the next capture is re-drawn from now");
    std::uint32_t m = core::draw_interval_minutes(*engine.random, st.settings->capture_interval_min_minutes,
                                            st.settings->capture_interval_max_minutes);
    st.session->interval_minutes = m;
    st.next_capture_at = util::saturating_add(now, static_cast<std::int64_t>(m) * engine.minute_ms);
    engine.publish(st);
  }
  return st.next_capture_at;
}

}  // namespace velmora::engine
