#pragma once
// A screenshotter that can hold a tick inside take() until released, fail, or throw.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "capture/screenshot.h"

namespace velmora::fakes {

class GatedScreenshotter : public capture::Screenshotter {
 public:
  util::Result<capture::Renditions, capture::ScreenshotError> take(bool all_monitors, bool blur) override;

  // The next take() waits in the gate until release().
  void hold();
  void wait_until_held();
  void release();

  std::optional<capture::ScreenshotError> error;
  std::optional<std::string> throw_text;  // take() throws std::runtime_error with it
  int calls = 0;
  bool last_all_monitors = false;
  bool last_blur = false;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool hold_ = false;
  bool held_ = false;
};

}  // namespace velmora::fakes
