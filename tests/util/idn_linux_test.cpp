#include <gtest/gtest.h>

#include "util/idn.h"
#include "util/url.h"

namespace velmora::util {
namespace {

// UTS #46 rules that libidn2 applies and wine's IdnToAscii does not, so they
// are checked here rather than in the table both platforms share.
TEST(IdnaToAscii, FollowsNonTransitionalProcessingWithJoinerAndBidiRules) {
  struct Case {
    const char* domain;
    const char* ascii;  // nullptr: refused
  } cases[] = {
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},  // non-transitional: "ß" stays itself
      {"\xD7\x90\xD7\x91.example", "xn--4dbc.example"},
      {"a\xE2\x80\x8D" "b.example", nullptr},                 // a joiner out of context
      {"\xCC\x81" "a.example", nullptr},                      // a leading combining mark
      {"\xD7\x90" "a.example", nullptr},                      // right-to-left mixed with left-to-right
      {"xn--a.example", nullptr},                             // not valid Punycode
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto ascii = idna_to_ascii(c.domain);
    if (!c.ascii) {
      EXPECT_FALSE(ascii.has_value()) << c.domain << " -> " << *ascii;
      continue;
    }
    ASSERT_TRUE(ascii.has_value()) << c.domain;
    EXPECT_EQ(*ascii, c.ascii) << c.domain;
  }
  EXPECT_EQ(parse_url("https://Fa\xC3\x9F.DE/")->serialize(), "https://xn--fa-hia.de/");
  EXPECT_FALSE(parse_url("https://xn--a.example/").has_value());
}

}  // namespace
}  // namespace velmora::util
