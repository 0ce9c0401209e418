/*
 * Converts a FILETIME count to Unix milliseconds: kUnixEpoch + 25000 gives 2, and anything earlier
 * gives 0.
 */
#include "core/clock.h"

namespace velmora::core {

std::int64_t filetime_to_unix_ms(std::uint64_t filetime) {
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
  if (filetime < kUnixEpoch) return 0;
  return static_cast<std::int64_t>((filetime - kUnixEpoch) / 10000);
}

}  // namespace velmora::core
