#pragma once
// Which operating-system permissions tracking needs, and whether it may run.
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"

namespace velmora::core {

enum class PermissionKind : std::uint8_t { ScreenRecording, Accessibility, InputMonitoring };

struct PermissionsReport {
  std::string platform;
  std::optional<std::string> display_server;
  // items and limitations are filled by the providers
  bool ready = true;
  bool restart_required = false;
};

class PermissionsProvider {
 public:
  virtual ~PermissionsProvider() = default;
  virtual PermissionsReport status() = 0;
  virtual error::BridgeResult<PermissionsReport> request(PermissionKind kind) = 0;
  virtual error::BridgeResult<void> open_settings(PermissionKind kind) = 0;
};

}  // namespace velmora::core

namespace velmora::core {
util::ordered_json to_json(const PermissionsReport& report);
}  // namespace velmora::core
