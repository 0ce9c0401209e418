#include "core/permissions.h"

namespace velmora::core {

util::ordered_json to_json(const PermissionsReport& r) {
  util::ordered_json out = util::ordered_json::object();
  out["platform"] = r.platform;
  out["displayServer"] = r.display_server ? util::ordered_json(*r.display_server) : util::ordered_json(nullptr);
  out["items"] = util::ordered_json::array();
  out["limitations"] = util::ordered_json::array();
  out["ready"] = r.ready;
  out["restartRequired"] = r.restart_required;
  return out;
}

}  // namespace velmora::core
