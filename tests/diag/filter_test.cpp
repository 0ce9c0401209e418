/*
 * Tests cover Filter, which parses a comma-separated directive string and decides whether a level
 * is enabled for a target. Filter::parse returns nothing for bad text. Filter::from_variable never
 * fails: for a null, blank or unparsable value it falls back to a default.
 */
#include "diag/filter.h"

#include <gtest/gtest.h>

namespace velmora::diag {
namespace {

// A bare level sets the default, and target=level covers that target and its "::" children, with
// the longest matching target deciding. A bare target name enables every level for that target
// only, and "off" disables. A target given twice enables Trace here. Spaces and case are ignored
// and numbers stand for levels, so "2" allows Warn but not Info.
TEST(FilterTest, DirectivesDecideByTheLongestMatchingTarget) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  };
  const Case cases[] = {
      {"warn,velmora_desktop_lib=info,velmora_diag=info", Level::Info, "velmora_desktop_lib::queue::store", true},
      {"warn,velmora_desktop_lib=info,velmora_diag=info", Level::Debug, "velmora_desktop_lib::queue::store", false},
      {"warn,velmora_desktop_lib=info,velmora_diag=info", Level::Info, "velmora_diag", true},
      {"warn,velmora_desktop_lib=info,velmora_diag=info", Level::Info, "hyper::client", false},
      {"warn,velmora_desktop_lib=info,velmora_diag=info", Level::Warn, "hyper::client", true},
      {"debug", Level::Debug, "anything", true},
      {"debug", Level::Trace, "velmora_diag", false},
      {"velmora_desktop_lib::queue=trace,error", Level::Trace, "velmora_desktop_lib::queue::uploader", true},
      {"velmora_desktop_lib::queue=trace,error", Level::Warn, "velmora_desktop_lib::core", false},
      {"velmora_desktop_lib::queue=trace,error", Level::Error, "velmora_desktop_lib::core", true},
      {"info,velmora_desktop_lib=off", Level::Error, "velmora_desktop_lib::core", false},
      {"off", Level::Error, "x", false},
      {"velmora_desktop_lib", Level::Trace, "velmora_desktop_lib::shell", true},
      {"velmora_desktop_lib", Level::Error, "other", false},
      {"x=error,x=trace", Level::Trace, "x", true},
      {" WARN , x = 4 ", Level::Debug, "x", true},
      {"2", Level::Warn, "y", true},
      {"2", Level::Info, "y", false},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.filter);
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
  }
}

TEST(FilterTest, TextThatDoesNotParseFallsBackToTheDefault) {
  // Parsing fails for an unknown level name, a space inside a target, an empty target, a bracketed
  // suffix, or an unknown trailing directive.
  for (const char* bad : {"velmora=loud", "a b=info", "=info", "x[span]=info", "debug,what?"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
  // The fallback enables Info but not Debug for the program's core target and nothing for other
  // targets; a parsable value such as "DEBUG" replaces it entirely.
  for (const char* fallback : {static_cast<const char*>(nullptr), "", "  ", "velmora=loud", "deb\xffug"}) {
    auto filter = Filter::from_variable(fallback);
    EXPECT_TRUE(filter.enabled(Level::Info, "velmora_desktop_lib::core"));
    EXPECT_FALSE(filter.enabled(Level::Debug, "velmora_desktop_lib::core"));
    EXPECT_FALSE(filter.enabled(Level::Info, "other"));
  }
  EXPECT_TRUE(Filter::from_variable("DEBUG").enabled(Level::Debug, "other"));
}

}  // namespace
}  // namespace velmora::diag
