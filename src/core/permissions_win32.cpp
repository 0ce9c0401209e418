#include "core/permissions.h"

namespace velmora::core {

std::shared_ptr<PermissionsProvider> platform_permissions() { return std::make_shared<WindowsPermissions>(); }

}  // namespace velmora::core
