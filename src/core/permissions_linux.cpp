#include <cstdlib>

#include "core/permissions.h"

namespace velmora::core {
namespace {

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

// Nothing on Linux is granted per application: the report only tells which
// display server the session runs, read afresh on every query.
class LinuxPermissions : public PermissionsProvider {
 public:
  PermissionsReport status() override {
    return linux_report({env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY"), env("DISPLAY")});
  }
  error::BridgeResult<PermissionsReport> request(PermissionKind) override {
    return error::fail(error::ErrorCode::Unsupported, kMacosOnly);
  }
  error::BridgeResult<void> open_settings(PermissionKind) override {
    return error::fail(error::ErrorCode::Unsupported, kMacosOnly);
  }
};

}  // namespace

std::shared_ptr<PermissionsProvider> platform_permissions() { return std::make_shared<LinuxPermissions>(); }

}  // namespace velmora::core
