#pragma once
// Draws of capture intervals.
#include <cstdint>

namespace velmora::core {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A value drawn uniformly from [min, max], both included; min itself when min >= max.
  virtual std::uint32_t range(std::uint32_t min, std::uint32_t max) = 0;
};

// A fast non-cryptographic generator, one per thread.
class ThreadRandom : public RandomSource {
 public:
  std::uint32_t range(std::uint32_t min, std::uint32_t max) override;
};

// The length in minutes of the next interval: a draw bounded to [min, max(min, max)]
// whatever the source returns.
std::uint32_t draw_interval_minutes(RandomSource& random, std::uint32_t min, std::uint32_t max);

}  // namespace velmora::core
