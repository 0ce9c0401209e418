#include "core/settings.h"

#include <fmt/format.h>

#include <string>

#include "util/text.h"

namespace velmora::core {

error::BridgeResult<void> check_org_settings(const TrackerSettings& s) {
  auto in_range = [](std::uint32_t v) { return v >= kMinIntervalMinutes && v <= kMaxIntervalMinutes; };
  if (!in_range(s.capture_interval_min_minutes) || !in_range(s.capture_interval_max_minutes) ||
      s.capture_interval_min_minutes > s.capture_interval_max_minutes) {
    return util::Err{error::BridgeError::from_string(
        error::ErrorCode::InvalidArgument,
        fmt::format("capture interval must satisfy {} <= min <= max <= {}", kMinIntervalMinutes,
                    kMaxIntervalMinutes))};
  }
  if (!parse_min_version(s.min_supported_version)) {
    return error::fail(error::ErrorCode::InvalidArgument, "settings.minSupportedVersion is not a version");
  }
  return {};
}

std::optional<util::semver::Version> parse_min_version(std::string_view text) {
  text = util::trim_ascii(text);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  if (text.empty()) return std::nullopt;

  auto dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  std::string joined;
  int parts = 0;
  for (;;) {
    auto dot = core.find('.');
    auto part = core.substr(0, dot);
    if (part.empty() || ++parts > 3) return std::nullopt;
    if (!joined.empty()) joined += '.';
    joined += part;
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  for (; parts < 3; ++parts) joined += ".0";
  if (dash != std::string_view::npos) {
    joined += '-';
    joined += text.substr(dash + 1);
  }
  return util::semver::parse(joined);
}

bool version_at_least(std::string_view current, std::string_view minimum) {
  auto c = parse_min_version(current);
  auto m = parse_min_version(minimum);
  if (!c || !m) return false;
  return util::semver::compare_precedence(*c, *m) >= 0;
}

}  // namespace velmora::core
