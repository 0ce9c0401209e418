#pragma once
#include <cstdint>

namespace velmora::core {

// Wall-clock time in milliseconds since 1970-01-01 UTC.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() const = 0;
};

class SystemClock : public Clock {
 public:
  std::int64_t now_ms() const override;
};

// FILETIME units (100 ns since 1601) to ms since 1970; 0 before 1970.
std::int64_t filetime_to_unix_ms(std::uint64_t filetime);

}  // namespace velmora::core
