#include "core/auth.h"

#include <algorithm>
#include <cctype>

namespace velmora::core {
namespace {

bool special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The host of a special URL's authority: user info and port taken off.
// None when the authority cannot be a host (bad port, forbidden characters).
std::optional<std::string> host_of(std::string_view authority) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && port.front() != ':') return std::nullopt;
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    port.remove_prefix(1);
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
    if (!port.empty() && std::stoul(std::string(port)) > 65535) return std::nullopt;
  }
  static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  if (!host.starts_with('[') && host.find_first_of(forbidden) != std::string_view::npos) return std::nullopt;
  return lower(host);
}

}  // namespace

std::optional<ApiUrl> parse_api_url(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  for (unsigned char c : scheme) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  ApiUrl url{lower(scheme), ""};
  std::string_view rest = text.substr(colon + 1);
  if (!special(url.scheme)) {
    if (!rest.starts_with("//")) return url;  // an opaque path: no host
    rest.remove_prefix(2);
    url.host = lower(rest.substr(0, rest.find_first_of("/?#")));
    if (auto at = url.host.rfind('@'); at != std::string::npos) url.host.erase(0, at + 1);
    return url;
  }
  // Special schemes take any run of slashes or backslashes before the host.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  auto host = host_of(rest.substr(0, rest.find_first_of("/\\?#")));
  if (!host || (host->empty() && url.scheme != "file")) return std::nullopt;
  url.host = std::move(*host);
  return url;
}

bool api_scheme_allowed(const ApiUrl& url, bool allow_http_localhost) {
  if (url.host.empty()) return false;
  if (url.scheme == "https") return true;
  if (url.scheme == "http") return allow_http_localhost && (url.host == "localhost" || url.host == "127.0.0.1");
  return false;
}

}  // namespace velmora::core
