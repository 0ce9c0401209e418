#include "core/auth.h"

namespace velmora::core {

bool api_scheme_allowed(const util::Url& url, bool allow_http_localhost) {
  if (!url.host || url.host->empty()) return false;
  if (url.scheme == "https") return true;
  if (url.scheme == "http") return allow_http_localhost && (*url.host == "localhost" || *url.host == "127.0.0.1");
  return false;
}

}  // namespace velmora::core
