#include "util/semver.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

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

// Every later entry ranks above every earlier one.
void expect_ascending(std::initializer_list<const char*> ascending,
                      std::strong_ordering (*compare)(const Version&, const Version&)) {
  std::vector<const char*> v(ascending);
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_TRUE(compare(*parse(v[i]), *parse(v[i])) == 0) << v[i];
    for (std::size_t j = i + 1; j < v.size(); ++j) {
      EXPECT_TRUE(compare(*parse(v[i]), *parse(v[j])) < 0) << v[i] << " < " << v[j];
      EXPECT_TRUE(compare(*parse(v[j]), *parse(v[i])) > 0) << v[j] << " > " << v[i];
    }
  }
}

TEST(SemverTest, OrdersByPrecedence) {
  expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                    "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.2.0", "2.0.0"},
                   compare_precedence);
  EXPECT_TRUE(compare_precedence(*parse("1.2.3+a"), *parse("1.2.3+b")) == 0);
  EXPECT_TRUE(compare_precedence(*parse("1.2.3"), *parse("1.2.3+b")) == 0);
}

TEST(SemverTest, OrdersByBuildMetadataAfterPrecedence) {
  expect_ascending({"1.0.0-rc.1", "1.0.0-rc.1+zzz", "1.0.0", "1.0.0+0", "1.0.0+1", "1.0.0+01", "1.0.0+2",
                    "1.0.0+10", "1.0.0+10.1", "1.0.0+B", "1.0.0+a", "1.0.0+a.0", "1.0.0+a.b",
                    "1.0.0+exp.sha.5114f85", "1.0.1", "1.0.1+build.7"},
                   compare_with_build);
}

}  // namespace
}  // namespace velmora::util::semver
