#include "core/auth.h"
#include "util/decode.h"
#include "util/json.h"

namespace velmora::core {

namespace decode = util::decode;

bool api_scheme_allowed(const util::Url& url, bool allow_http_localhost) {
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
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path.clear();
  for (const auto& seg : segments) {
    if (seg == "." || seg == "..") continue;
    path += '/';
    path += util::encode_path_segment(seg);
  }
  url->path = path.empty() ? "/" : path;
  return url->serialize();
}

decode::Decoded<CoreAuth> decode_core_auth(const util::json& value) {
  CoreAuth a;
  auto err = decode::read_record(value, {"CoreAuth"},
                                 {
                                     decode::field("accessToken", a.access_token, decode::text),
                                     decode::field("expiresAt", a.expires_at, decode::i64),
                                     decode::field("apiBaseUrl", a.api_base_url, decode::text),
                                     decode::field("userId", a.user_id, decode::text),
                                     decode::field("organisationId", a.organisation_id, decode::text),
                                     decode::field("deviceId", a.device_id, decode::text),
                                 });
  return decode::finish(std::move(err), std::move(a));
}

}  // namespace velmora::core
