#pragma once
// Taking a screenshot and its failures.
#include <string>
#include <variant>

#include "capture/renditions.h"
#include "error/error.h"
#include "util/result.h"

namespace velmora::capture {

struct ScreenshotError {
  enum class Kind { Refused, NoMonitors, Encode, Os };
  Kind kind;
  std::string detail;  // empty for NoMonitors

  // "permission denied: {}", "no monitors", "encode failed: {}", "os error: {}"
  std::string display() const;
};

// Refused -> PERMISSION_DENIED with the detail; the rest INTERNAL with the display text.
error::BridgeError screenshot_error_into_app_error(const ScreenshotError& error);

class Screenshotter {
 public:
  virtual ~Screenshotter() = default;
  virtual util::Result<Renditions, ScreenshotError> take(bool all_monitors, bool blur) = 0;
};

}  // namespace velmora::capture
