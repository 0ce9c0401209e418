/*
 * Tests check that ThreadRandom's range includes both ends and that draw_interval_minutes clamps
 * whatever the source returns into the requested bounds.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora::core {
namespace {

// A source that ignores its bounds.
class UnboundedRandom : public RandomSource {
 public:
  // Returns its fixed value whatever bounds it is asked for.
  explicit UnboundedRandom(std::uint32_t v) : v_(v) {}
  std::uint32_t range(std::uint32_t, std::uint32_t) override { return v_; }

 private:
  std::uint32_t v_;
};

TEST(RandomTest, RangeAndIntervalDrawStayInBounds) {
  ThreadRandom random;
  EXPECT_EQ(random.range(5, 5), 5u);
  // When min exceeds max, both range and the interval draw return min.
  EXPECT_EQ(random.range(10, 5), 10u);
  EXPECT_EQ(draw_interval_minutes(random, 10, 5), 10u);
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto v = random.range(1, 4);
    ASSERT_GE(v, 1u);
    ASSERT_LE(v, 4u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 4u);  // both ends included
  struct Case {
    std::uint32_t drawn, min, max, want;
  };
  // Traced cases: 0 with bounds 2..9 clamps up to 2, 99 clamps down to 9, 99 with reversed bounds
  // 10..5 gives 10, and 6 passes through unchanged.
  for (auto c : {Case{0, 2, 9, 2}, Case{99, 2, 9, 9}, Case{99, 10, 5, 10}, Case{6, 2, 9, 6}}) {
    UnboundedRandom wild(c.drawn);
    EXPECT_EQ(draw_interval_minutes(wild, c.min, c.max), c.want) << c.drawn;
  }
}

}  // namespace
}  // namespace velmora::core
