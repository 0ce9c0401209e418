#include "util/saturating.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace velmora::util {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(SaturatingTest, SignedSumsAndDifferencesStopAtTheBounds) {
  struct Case {
    std::int64_t a, b, sum, difference;
  } cases[] = {
      {1, 2, 3, -1},
      {kMax, 1, kMax, kMax - 1},
      {kMax, -1, kMax - 1, kMax},
      {kMin, -1, kMin, kMin + 1},
      {kMin, 1, kMin + 1, kMin},
      {0, kMin, kMin, kMax},  // -kMin does not fit
      {-1, kMin, kMin, kMax},
      {kMax, kMax, kMax, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
  }
}

TEST(SaturatingTest, UnsignedStopsAtMaxAndZero) {
  constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_add<std::uint64_t>(kU64 - 1, 2), kU64);
  EXPECT_EQ(saturating_add<std::uint64_t>(2, 3), 5u);
  EXPECT_EQ(saturating_sub<std::uint64_t>(2, 3), 0u);
  EXPECT_EQ(saturating_add<std::uint32_t>(UINT32_MAX, 1), UINT32_MAX);
}

TEST(SaturatingTest, CastsStopAtTheTargetsBounds) {
  constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
  static_assert(saturating_cast<std::uint32_t>(std::int64_t{-1}) == 0);
  static_assert(saturating_cast<std::uint32_t>(std::int64_t{5}) == 5);
  static_assert(saturating_cast<std::uint32_t>(std::int64_t{UINT32_MAX} + 1) == UINT32_MAX);
  static_assert(saturating_cast<std::uint64_t>(kMin) == 0);
  static_assert(saturating_cast<std::uint64_t>(kMax) == static_cast<std::uint64_t>(kMax));
  static_assert(saturating_cast<std::int64_t>(kU64) == kMax);
  static_assert(saturating_cast<std::int64_t>(std::uint64_t{7}) == 7);
  static_assert(saturating_cast<std::int8_t>(kMin) == INT8_MIN);
}

}  // namespace
}  // namespace velmora::util
