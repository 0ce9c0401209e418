/*
 * take() records its arguments and, while hold() is in force, marks itself held, wakes
 * wait_until_held and blocks until release(). The scripted throw and error are applied only after
 * the gate, and throw_text wins over error.
 */
#include "fakes/gated_screenshotter.h"

#include <stdexcept>

namespace velmora::fakes {

util::Result<capture::Renditions, capture::ScreenshotError> GatedScreenshotter::take(bool all_monitors, bool blur) {
  {
    std::unique_lock lock(mutex_);
    ++calls;
    last_all_monitors = all_monitors;
    last_blur = blur;
    if (hold_) {
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !hold_; });
      held_ = false;
    }
  }
  // Outside the lock, so a throw never leaves the mutex held.
  if (throw_text) throw std::runtime_error(*throw_text);
  if (error) return util::Err{*error};
  capture::Renditions r;
  r.original = {'o'};
  r.thumb = {'t'};
  r.tooltip = {'p'};
  r.monitor_count = 1;
  return r;
}

void GatedScreenshotter::hold() {
  std::lock_guard lock(mutex_);
  hold_ = true;
}

void GatedScreenshotter::wait_until_held() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return held_; });
}

void GatedScreenshotter::release() {
  {
    std::lock_guard lock(mutex_);
    hold_ = false;
  }
  cv_.notify_all();
}

}  // namespace velmora::fakes
