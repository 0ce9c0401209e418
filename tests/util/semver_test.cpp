#include "util/semver.h"

#include <gtest/gtest.h>

namespace velmora::util::semver {
namespace {

TEST(SemverTest, ParsesStrictly) {
  for (auto ok : {"1.2.3", "0.0.0", "1.2.3-beta.1", "1.2.3-0.3.7", "1.2.3+build.7", "1.0.0-x-y.7+z"}) {
    EXPECT_TRUE(parse(ok).has_value()) << ok;
  }
  for (auto bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1..3", "", "a.b.c", "1.2.3-be_ta", "1.2.3+"}) {
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  }
}

TEST(SemverTest, OrdersByPrecedence) {
  const char* ascending[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.1",            "1.2.0",         "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(compare(*parse(ascending[i]), *parse(ascending[i + 1])) < 0) << ascending[i];
  }
  EXPECT_TRUE(compare(*parse("1.2.3+a"), *parse("1.2.3+b")) == 0);
}

}  // namespace
}  // namespace velmora::util::semver
