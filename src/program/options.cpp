#include "program/options.h"

#include <charconv>

#include <fmt/format.h>

namespace velmora::program {

util::Result<std::optional<std::int64_t>, std::string> capture_minute_ms(const std::vector<std::string>& args,
                                                                        std::string_view channel) {
  std::optional<std::int64_t> found;
  for (const auto& arg : args) {
    if (!arg.starts_with(kMinuteOption)) continue;
    if (channel == "stable") return util::Err{std::string("shortened capture intervals are not available in this build")};
    const std::string_view text = std::string_view(arg).substr(kMinuteOption.size());
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxMinuteMs) {
      return util::Err{fmt::format("{} takes a whole number of milliseconds from 1 to {}", kMinuteOption, kMaxMinuteMs)};
    }
    found = value;
  }
  return found;
}

}  // namespace velmora::program
