#include "diag/filter.h"

#include <algorithm>
#include <cctype>

#include "util/text.h"

namespace velmora::diag {
namespace {

// A level filter: a name in any case, or 0 (off) to 5 (trace). Outer
// optional: parsed at all; inner: none means off.
std::optional<std::optional<Level>> parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"error", Level::Error}, {"warn", Level::Warn}, {"info", Level::Info}, {"debug", Level::Debug},
      {"trace", Level::Trace}};
  if (util::equals_ascii_nocase(s, "off") || s == "0") return std::optional<Level>{};
  if (s.empty()) return std::optional<Level>{Level::Error};
  if (s.size() == 1 && s[0] >= '1' && s[0] <= '5') return std::optional<Level>{static_cast<Level>(s[0] - '1')};
  for (auto [name, level] : names) {
    if (util::equals_ascii_nocase(s, name)) return std::optional<Level>{level};
  }
  return std::nullopt;
}

bool valid_target(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-';
  });
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view part = util::trim_ascii(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (part.empty()) continue;
    Directive d;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(part)) {
        d.level = *level;
      } else if (valid_target(part)) {
        d.target = std::string(part);
        d.level = Level::Trace;
      } else {
        return std::nullopt;
      }
    } else {
      auto level = parse_level(util::trim_ascii(part.substr(eq + 1)));
      std::string_view target = util::trim_ascii(part.substr(0, eq));
      if (!level || !valid_target(target)) return std::nullopt;
      d.target = std::string(target);
      d.level = *level;
    }
    // A later directive for the same target replaces the earlier one.
    std::erase_if(filter.directives_, [&](const Directive& o) { return o.target == d.target; });
    filter.directives_.push_back(std::move(d));
  }
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

Filter Filter::from_variable(const char* value) {
  if (value) {
    std::string_view text(value);
    // Only ASCII can name targets and levels; anything else (including text
    // that is not UTF-8) cannot parse. A blank value means "not set".
    bool ascii = std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
    if (ascii && !util::trim_ascii(text).empty()) {
      if (auto filter = parse(text)) return *filter;
    }
  }
  return *parse(kDefaultFilter);
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    if (!target.starts_with(d.target)) continue;
    return d.level && static_cast<int>(level) <= static_cast<int>(*d.level);
  }
  return false;
}

}  // namespace velmora::diag
