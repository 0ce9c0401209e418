/*
 * System clock from the precise FILETIME reading, with its two 32-bit halves joined into one count
 * and converted by filetime_to_unix_ms.
 */
#include <windows.h>

#include "core/clock.h"

namespace velmora::core {

std::int64_t SystemClock::now_ms() const {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  std::uint64_t units = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return filetime_to_unix_ms(units);
}

}  // namespace velmora::core
