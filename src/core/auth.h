#pragma once
// The signed-in user's access to the web API, given by the web application.
#include <cstdint>
#include <string>

namespace velmora::core {

struct CoreAuth {
  std::string access_token;
  std::int64_t expires_at = 0;
  std::string api_base_url;
  std::string user_id;
  std::string organisation_id;
  std::string device_id;

  bool operator==(const CoreAuth&) const = default;
};

}  // namespace velmora::core
