/*
 * Runs capture_minute_ms over a table of command lines and release channels. Each case expects one
 * of three outcomes: success with no value when the flag is missing, a parsed length in
 * milliseconds, or a refusal. Stable refuses even a well-formed value, and staging refuses zero,
 * 60001, a unit suffix and an empty value.
 */
#include <gtest/gtest.h>

#include "program/options.h"

namespace velmora::program {
namespace {

TEST(CaptureMinute, OnlyPreReleaseBuildsShortenTheMinuteAndOnlyToASaneLength) {
  struct Case {
    std::vector<std::string> args;
    std::string_view channel;
    std::optional<std::int64_t> minute;  // none: refused, unless `absent`
    bool absent = false;
  };
  const Case cases[] = {
      {{"velmora"}, "stable", std::nullopt, true},
      {{"velmora", "--capture-minute-ms=500"}, "stable", std::nullopt},
      {{"velmora", "--capture-minute-ms=500"}, "staging", 500},
      {{"velmora", "--automation", "--capture-minute-ms=60000"}, "beta", 60'000},
      {{"velmora", "--capture-minute-ms=0"}, "staging", std::nullopt},
      {{"velmora", "--capture-minute-ms=60001"}, "staging", std::nullopt},
      {{"velmora", "--capture-minute-ms=5s"}, "staging", std::nullopt},
      {{"velmora", "--capture-minute-ms="}, "staging", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = capture_minute_ms(c.args, c.channel);
    const std::string name = c.args.back() + " on " + std::string(c.channel);
    // The result holds an optional, so the flag being absent means success with nothing inside,
    // which is checked by dereferencing got.
    if (c.absent) {
      ASSERT_TRUE(got) << name;
      EXPECT_FALSE(*got) << name;
    } else if (c.minute) {
      ASSERT_TRUE(got) << name;
      EXPECT_EQ(*got, c.minute) << name;
    } else {
      EXPECT_FALSE(got) << name;
    }
  }
}

}  // namespace
}  // namespace velmora::program
