/*
 * Applies the rule for API base URLs, builds request addresses from a base URL and path segments,
 * and reads the auth record from the web application's JSON.
 */
#include "core/auth.h"
#include "util/decode.h"
#include "util/json.h"

namespace velmora::core {

namespace decode = util::decode;

bool api_scheme_allowed(const util::Url& url, bool allow_http_localhost) {
  // A URL without a host is refused before its scheme is looked at; the host comparisons are
  // exact, so only these two http host spellings pass.
  if (!url.host || url.host->empty()) return false;
  if (url.scheme == "https") return true;
  if (url.scheme == "http") return allow_http_localhost && (*url.host == "localhost" || *url.host == "127.0.0.1");
  return false;
}

util::Result<std::string, std::string> api_address(std::string_view base_url, const std::vector<std::string>& segments,
                                                   bool allow_http_localhost) {
  auto url = util::parse_url(base_url);
  if (!url) return util::Err{std::string("invalid API URL")};
  if (!api_scheme_allowed(*url, allow_http_localhost)) return util::Err{std::string("insecure API URL")};
  std::string path = url->path;
  // Only one trailing slash is dropped and a bare "/" becomes empty, so base path "/v1/" with
  // segments {"captures"} gives "/v1/captures", and "/" with {"captures"} gives "/captures".
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path.clear();
  for (const auto& seg : segments) {
    // Dot segments are skipped rather than appended, so "/v1" with {"..", "x"} gives "/v1/x"
    // instead of climbing above the base path.
    if (seg == "." || seg == "..") continue;
    path += '/';
    path += util::encode_path_segment(seg);
  }
  // With no base path and no segments kept, the path is "/" rather than empty.
  url->path = path.empty() ? "/" : path;
  return url->serialize();
}

decode::Decoded<CoreAuth> decode_core_auth(const util::json& value) {
  return decode::record<CoreAuth>(value, {"CoreAuth"},
                                  {
                                      decode::member("accessToken", &CoreAuth::access_token, decode::text),
                                      decode::member("expiresAt", &CoreAuth::expires_at, decode::i64),
                                      decode::member("apiBaseUrl", &CoreAuth::api_base_url, decode::text),
                                      decode::member("userId", &CoreAuth::user_id, decode::text),
                                      decode::member("organisationId", &CoreAuth::organisation_id, decode::text),
                                      decode::member("deviceId", &CoreAuth::device_id, decode::text),
                                  });
}

}  // namespace velmora::core
