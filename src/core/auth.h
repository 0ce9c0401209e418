#pragma once
// The signed-in user's access to the web API, given by the web application,
// and the rule for the API base URLs it may point at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/decoded.h"
#include "util/json_fwd.h"
#include "util/result.h"
#include "util/url.h"

namespace velmora::core {

struct CoreAuth {
  std::string access_token;
  std::int64_t expires_at = 0;
  std::string api_base_url;
  std::string user_id;
  std::string organisation_id;
  std::string device_id;

  CoreAuth clone() const { return *this; }
  bool operator==(const CoreAuth&) const = default;
};

// https to any host; http only to localhost or 127.0.0.1, and only when allowed.
bool api_scheme_allowed(const util::Url& url, bool allow_http_localhost);

// base + "/" + each segment (percent-encoded, "." and ".." skipped).
// Fails with "invalid API URL" or "insecure API URL".
util::Result<std::string, std::string> api_address(std::string_view base_url, const std::vector<std::string>& segments,
                                                   bool allow_http_localhost);

// Reads the record as the web application sends it, with the decoder messages.
util::decode::Decoded<CoreAuth> decode_core_auth(const util::json& value);

}  // namespace velmora::core
