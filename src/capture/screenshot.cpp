#include "capture/screenshot.h"

namespace velmora::capture {

std::string ScreenshotError::display() const {
  switch (kind) {
    case Kind::Refused: return "permission denied: " + detail;
    case Kind::NoMonitors: return "no monitors";
    case Kind::Encode: return "encode failed: " + detail;
    case Kind::Os: return "os error: " + detail;
  }
  return {};
}

error::BridgeError screenshot_error_into_app_error(const ScreenshotError& e) {
  if (e.kind == ScreenshotError::Kind::Refused) {
    return error::BridgeError::from_string(error::ErrorCode::PermissionDenied, e.detail);
  }
  return error::BridgeError::from_string(error::ErrorCode::Internal, e.display());
}

}  // namespace velmora::capture
