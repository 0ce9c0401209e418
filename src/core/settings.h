#pragma once
// The organisation's tracker settings rules and the minimum-version check.
#include <optional>
#include <string_view>

#include "core/tracking.h"
#include "error/error.h"
#include "util/semver.h"

namespace velmora::core {

inline constexpr std::uint32_t kMinIntervalMinutes = 1;
inline constexpr std::uint32_t kMaxIntervalMinutes = 60;

error::BridgeResult<void> check_org_settings(const TrackerSettings& settings);

// Lenient input ("v2", " 1.4 ", "1.2.3+build") read as a strict version.
std::optional<util::semver::Version> parse_min_version(std::string_view text);

// current >= minimum; false when either is not a version.
bool version_at_least(std::string_view current, std::string_view minimum);

}  // namespace velmora::core
