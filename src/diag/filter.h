#pragma once
// Which records pass: comma-separated directives such as
// "warn,velmora_desktop_lib=info,velmora_diag=info". A directive names a
// target prefix and the most verbose level kept for it; a bare level applies
// to every target. The directive with the longest matching target decides;
// a record no directive matches is dropped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/log.h"

namespace velmora::diag {

inline constexpr std::string_view kDefaultFilter = "warn,velmora_desktop_lib=info,velmora_diag=info";
inline constexpr const char* kFilterVariable = "VELMORA_LOG";

class Filter {
 public:
  // None when any directive does not parse.
  static std::optional<Filter> parse(std::string_view text);
  // The variable's filter when it is set and parses; the default otherwise.
  static Filter from_variable(const char* value);

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;          // empty: every target
    std::optional<Level> level;  // none: off
  };
  std::vector<Directive> directives_;  // longest target first
};

}  // namespace velmora::diag
