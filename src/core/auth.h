#pragma once
// The signed-in user's access to the web API, given by the web application,
// and the rule for the API base URLs it may point at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// What the API rule needs of an absolute URL: its scheme and host, lower-cased.
struct ApiUrl {
  std::string scheme;
  std::string host;  // empty when the URL has none
};

// Parses an absolute URL far enough to judge it; none when it is not one.
// Control characters anywhere make it no URL.
std::optional<ApiUrl> parse_api_url(std::string_view text);

// https to any host; http only to localhost or 127.0.0.1, and only when allowed.
bool api_scheme_allowed(const ApiUrl& url, bool allow_http_localhost);

}  // namespace velmora::core
