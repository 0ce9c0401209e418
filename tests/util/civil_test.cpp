/*
 * Checks that iso_time renders milliseconds since 1970 as UTC with milliseconds, flooring before
 * 1970 so -1 is the last millisecond of 1969, and covers a leap day and the years 1, 9999 and
 * 10000.
 */
#include "util/civil.h"

#include <gtest/gtest.h>

namespace velmora::util {
namespace {

TEST(IsoTimeTest, UtcWithMillisecondsFlooredBefore1970) {
  struct Case {
    std::int64_t ms;
    std::string want;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
      {-62'135'596'800'000, "0001-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_time(c.ms), c.want) << c.ms;
}

}  // namespace
}  // namespace velmora::util
