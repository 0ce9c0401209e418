/*
 * Tests check check_org_settings, which rejects a bad capture interval or an unparsable minimum
 * version with InvalidArgument. They also check parse_min_version and version_at_least, which
 * decide whether the running version meets the organisation's minimum. Last come the
 * FILETIME-to-Unix conversion and the system clock.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include "core/clock.h"

namespace velmora::core {
namespace {

TEST(CheckOrgSettingsTest, IntervalBounds) {
  struct Case {
    std::uint32_t min, max;
    bool ok;
  } cases[] = {{0, 10, false}, {1, 61, false}, {10, 5, false}, {60, 60, true}, {1, 1, true}, {5, 10, true}};
  for (const auto& c : cases) {
    auto r = check_org_settings(TrackerSettings{c.min, c.max, 0, false, false, "1.0.0", ""});
    EXPECT_EQ(r.ok(), c.ok) << c.min << ".." << c.max;
    if (!r.ok()) {
      EXPECT_EQ(r.error().code(), error::ErrorCode::InvalidArgument);
      EXPECT_EQ(r.error().message(), "capture interval must satisfy 1 <= min <= max <= 60");
    }
  }
}

TEST(CheckOrgSettingsTest, MinimumVersionMustParse) {
  // Four numeric parts, empty or blank text, an empty part, a leading zero, a bare prefix and
  // build metadata alone all fail to parse.
  for (auto bad : {"1.2.3.4", "", "1..2", "01.2", "   ", "v", "+build"}) {
    auto r = check_org_settings(TrackerSettings{5, 10, 0, false, false, bad, ""});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "settings.minSupportedVersion is not a version");
  }
}

TEST(ParseMinVersionTest, FillsMissingPartsAndDropsBuild) {
  struct Case {
    const char* in;
    std::uint64_t major, minor, patch;
    std::size_t prerelease;
  } cases[] = {{" V2 ", 2, 0, 0, 0}, {"1.4", 1, 4, 0, 0}, {"1.2.3+build.7", 1, 2, 3, 0},
               {"v1.2-rc.1", 1, 2, 0, 2}, {"3.0.1-beta", 3, 0, 1, 1}};
  for (const auto& c : cases) {
    auto v = parse_min_version(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->prerelease.size(), c.prerelease);
  }
}

// A release outranks its own prerelease and numeric parts compare as numbers, so 1.10.0 meets
// 1.9.9. Unparsable text on either side fails the check.
TEST(VersionAtLeastTest, ComparesByPrecedence) {
  struct Case {
    const char* current;
    const char* minimum;
    bool ok;
  } cases[] = {{"1.2.3", "1.2.3-beta.1", true}, {"1.2.3", "1.2.4", false}, {"1.2.3", "1.2.3", true},
               {"2.0.4", "2", true},            {"1.2.3-beta", "1.2.3", false}, {"junk", "1.0.0", false},
               {"1.0.0", "junk", false},        {"1.10.0", "1.9.9", true},
               // Build metadata takes no part here, unlike in the update rule.
               {"1.2.3", "1.2.3+build.9", true}, {"1.2.3+a", "1.2.3+b", true}};
  for (const auto& c : cases) EXPECT_EQ(version_at_least(c.current, c.minimum), c.ok) << c.current << " " << c.minimum;
}

TEST(ClockTest, FiletimeConversion) {
  // Any tick count at or before the epoch offset gives 0. 10,000,000 ticks past it give 1000 ms,
  // so 10,000 ticks make a millisecond, and 19,999 ticks truncate down to 1.
  EXPECT_EQ(filetime_to_unix_ms(0), 0);
  EXPECT_EQ(filetime_to_unix_ms(116444736000000000ULL - 1), 0);
  EXPECT_EQ(filetime_to_unix_ms(116444736000000000ULL), 0);
  EXPECT_EQ(filetime_to_unix_ms(116444736000000000ULL + 10'000'000), 1000);
  EXPECT_EQ(filetime_to_unix_ms(116444736000000000ULL + 19'999), 1);
}

TEST(ClockTest, SystemClockReadsTheCurrentTime) {
  auto now = SystemClock().now_ms();
  EXPECT_GT(now, 1'600'000'000'000);  // after 2020
  EXPECT_LT(now, 4'102'444'800'000);  // before 2100
}

}  // namespace
}  // namespace velmora::core
