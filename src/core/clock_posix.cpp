/*
 * System clock read from CLOCK_REALTIME; a time before 1970 reads as 0, and 2 s plus 345678901 ns
 * gives 2345 ms.
 */
#include <time.h>

#include "core/clock.h"

namespace velmora::core {

std::int64_t SystemClock::now_ms() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace velmora::core
