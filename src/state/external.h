#pragma once
// Links the web application may open in the user's browser: https to the
// product's own hosts only (and http://localhost in pre-release builds).
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "build_config.h"
#include "error/error.h"

namespace velmora::state::external {

class ExternalOpener {
 public:
  virtual ~ExternalOpener() = default;
  virtual error::BridgeResult<void> open(const std::string& url) = 0;
};

// The default browser of the platform (ShellExecuteW; xdg-open on Linux,
// whose failure is awaited for at most `answer_wait`).
std::unique_ptr<ExternalOpener> system_opener(std::chrono::milliseconds answer_wait = std::chrono::seconds(5));

// The product's web hosts, compared byte for byte (a build setting).
inline constexpr std::string_view kAllowedHosts[] = {VELMORA_LINK_HOSTS};

// URL_NOT_ALLOWED "URL not allowed: {reason}".
error::BridgeError url_not_allowed(std::string_view reason);

// The normalised URL to open, or why it is refused.
error::BridgeResult<std::string> check_external_url(std::string_view url, std::string_view channel);

// The body of open_external.
error::BridgeResult<void> open_external_url(ExternalOpener& opener, std::string_view channel, std::string_view url);

}  // namespace velmora::state::external
