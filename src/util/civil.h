#pragma once
// Proleptic Gregorian dates and days since 1970-01-01 (UTC), both ways.
#include <cstdint>
#include <string>

namespace velmora::util {

struct Civil {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
Civil civil_from_days(std::int64_t days);

// YYYY-MM-DDTHH:MM:SS.mmmZ (UTC) of ms since 1970.
std::string iso_time(std::int64_t ms);

}  // namespace velmora::util
