#include "util/uuid.h"

#include <gtest/gtest.h>

#include <regex>

namespace velmora::util {
namespace {

const std::regex kV7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(UuidTest, CarriesTheMillisecondsFirst) {
  UuidV7Generator g(1);
  auto id = g.next(0x0123456789AB);
  EXPECT_TRUE(std::regex_match(id, kV7)) << id;
  EXPECT_EQ(id.substr(0, 13), "01234567-89ab");
}

TEST(UuidTest, AscendWithinAMillisecondAndWhenTheClockStepsBack) {
  UuidV7Generator g(7);
  std::string last;
  // Enough ids in one millisecond to spend the 12-bit counter more than once.
  for (int i = 0; i < 10'000; ++i) {
    auto id = g.next(i < 9'000 ? 1'700'000'000'000 : 1'699'000'000'000);
    ASSERT_TRUE(std::regex_match(id, kV7)) << id;
    ASSERT_LT(last, id) << i;
    last = id;
  }
}

TEST(UuidTest, TimesOutsideTheFieldAreClamped) {
  UuidV7Generator g(3);
  EXPECT_EQ(g.next(-5).substr(0, 13), "00000000-0000");
  EXPECT_EQ(g.next(INT64_MAX).substr(0, 13), "ffffffff-ffff");
}

TEST(UuidTest, DifferentGeneratorsDifferInTheRandomPart) {
  EXPECT_NE(new_uuid_v7(1000), UuidV7Generator().next(1000));
}

}  // namespace
}  // namespace velmora::util
