/*
 * Converts day counts since 1970-01-01 to and from proleptic Gregorian dates, and formats
 * millisecond timestamps as ISO 8601 UTC text. Both conversions split time into 400-year eras of
 * 146097 days. They count years from March 1, which puts the leap day at a year's end.
 */
#include "util/civil.h"

#include <fmt/format.h>

namespace velmora::util {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous March-based year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March 1 gives 0, and January 1 gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. Example: 1970-01-01 gives era 4, doe
  // 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

std::string iso_time(std::int64_t ms) {
  // Floor division keeps the time of day non-negative before 1970.
  std::int64_t days = ms / 86'400'000;
  std::int64_t rem = ms % 86'400'000;
  // Example: ms = -1 gives days -1 and rem 86399999, which is 1969-12-31T23:59:59.999Z.
  if (rem < 0) {
    rem += 86'400'000;
    days -= 1;
  }
  Civil c = civil_from_days(days);
  const auto h = rem / 3'600'000, mi = rem / 60'000 % 60, s = rem / 1000 % 60, milli = rem % 1000;
  // Negative years get a sign and at least four digits, e.g. -0001; years past 9999 print all
  // their digits.
  std::string year = c.year < 0 ? fmt::format("-{:04}", -c.year) : fmt::format("{:04}", c.year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, c.month, c.day, h, mi, s, milli);
}

}  // namespace velmora::util
