#pragma once
// Command-line options of test runs, which the stable channel refuses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmora::program {

inline constexpr std::string_view kMinuteOption = "--capture-minute-ms=";
inline constexpr std::int64_t kMaxMinuteMs = 60'000;

// "--capture-minute-ms=N" (1 to 60000): capture intervals counted in minutes of
// N milliseconds, so a test sees a capture within seconds. None without it.
util::Result<std::optional<std::int64_t>, std::string> capture_minute_ms(const std::vector<std::string>& args,
                                                                        std::string_view channel);

}  // namespace velmora::program
