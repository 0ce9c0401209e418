#include "state/external.h"

#include "util/text.h"
#include "util/unicode.h"
#include "util/url.h"
#include "state/app_info.h"

namespace velmora::state::external {
namespace {

constexpr std::size_t kMaxChars = 2048;

bool allowed_host(std::string_view host) {
  for (auto h : kAllowedHosts) {
    if (h == host) return true;
  }
  return false;
}

}  // namespace

error::BridgeError url_not_allowed(std::string_view reason) {
  return error::BridgeError::make(error::ErrorCode::UrlNotAllowed, "URL not allowed: " + std::string(reason));
}

error::BridgeResult<std::string> check_external_url(std::string_view text, std::string_view channel) {
  auto refuse = [](std::string_view reason) { return util::Err{url_not_allowed(reason)}; };
  if (text.empty() || util::count_chars(text) > kMaxChars) return refuse("empty or too long");
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = util::next_char(text, at);
    if (util::is_white_space(c) || util::is_control(c) || c == U'\\') return refuse("unexpected characters");
  }
  auto url = util::parse_url(text);
  if (!url) return refuse("not a URL");
  if (!url->username.empty() || !url->password.empty()) return refuse("user info");
  if (!url->host || url->host->empty()) return refuse("host");
  if (url->scheme == "http") {
    if (!app_info::is_prerelease_channel(channel) || *url->host != "localhost") return refuse("https only");
  } else if (url->scheme == "https") {
    if (url->port) return refuse("port");
    if (!allowed_host(*url->host)) return refuse("host");
  } else {
    return refuse("scheme");
  }
  return url->serialize();
}

error::BridgeResult<void> open_external_url(ExternalOpener& opener, std::string_view channel, std::string_view url) {
  auto checked = check_external_url(url, channel);
  if (!checked) return util::Err{checked.error()};
  return opener.open(*checked);
}

}  // namespace velmora::state::external
