#pragma once
// The failures of taking a screenshot.
#include <string>
#include <utility>

#include "error/error.h"

namespace velmora::capture {

struct ScreenshotError {
  enum class Kind { Refused, NoMonitors, Encode, Os };
  Kind kind;
  std::string detail;  // empty for NoMonitors

  // "permission denied: {}", "no monitors", "encode failed: {}", "os error: {}"
  std::string display() const;

  static ScreenshotError refused(std::string text) { return {Kind::Refused, std::move(text)}; }
  static ScreenshotError no_monitors() { return {Kind::NoMonitors, {}}; }
  static ScreenshotError encode(std::string text) { return {Kind::Encode, std::move(text)}; }
  static ScreenshotError os(std::string text) { return {Kind::Os, std::move(text)}; }

  bool operator==(const ScreenshotError&) const = default;
};

// Refused -> PERMISSION_DENIED with the detail; the rest INTERNAL with the display text.
error::BridgeError screenshot_error_into_app_error(const ScreenshotError& error);

}  // namespace velmora::capture
