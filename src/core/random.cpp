#include "core/random.h"

#include <random>

namespace velmora::core {

std::uint32_t ThreadRandom::range(std::uint32_t min, std::uint32_t max) {
  if (min >= max) return min;
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>(min, max)(generator);
}

std::uint32_t draw_interval_minutes(RandomSource& random, std::uint32_t min, std::uint32_t max) {
  std::uint32_t m = random.range(min, max);
  std::uint32_t hi = max >= min ? max : min;
  if (m < min) return min;
  if (m > hi) return hi;
  return m;
}

}  // namespace velmora::core
