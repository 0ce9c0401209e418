#pragma once
// Semantic Versioning 2.0.0: strict parsing and precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::util::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string build;                    // dot-separated identifiers, leading zeros allowed
};

// Strict: numeric parts without leading zeros, valid identifiers, nothing extra.
std::optional<Version> parse(std::string_view text);

// Precedence as Semantic Versioning defines it: build metadata ignored; a
// pre-release ranks below its release.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Precedence, then build metadata: none ranks below any; identifiers compare
// as pre-release ones do. Equal only when the versions are the same text.
std::strong_ordering compare_with_build(const Version& a, const Version& b);

}  // namespace velmora::util::semver
