#include "util/unicode.h"

#include <gtest/gtest.h>

namespace velmora::util {
namespace {

TEST(UnicodeTextTest, RepairReplacesEveryMalformedSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xef\xbf\xbd";
  for (const auto& c : {Case{"plain", "plain"}, Case{"caf\xc3\xa9", "caf\xc3\xa9"}, Case{"caf\xe9", "caf" + r},
                        Case{"\xc0\xaf", r + r},              // overlong slash
                        Case{"\xed\xa0\x80", r + r + r},      // encoded surrogate
                        Case{"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
                        Case{"ab\xe2\x82", "ab" + r + r},     // cut short
                        Case{"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}}) {
    EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
  }
}

TEST(UnicodeTextTest, Utf16ReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"Gr\u00fc\u00dfe"), "Gr\xc3\xbc\xc3\x9f" "e");
  EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
  std::u16string lone_high = {u'a', 0xD83D, u'b'};
  std::u16string lone_low = {0xDE00};
  EXPECT_EQ(utf16_to_utf8(lone_high), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(utf16_to_utf8(lone_low), "\xef\xbf\xbd");
}

TEST(UnicodeTextTest, Latin1AndTrim) {
  EXPECT_EQ(latin1_to_utf8("caf\xe9"), "caf\xc3\xa9");
  EXPECT_EQ(trim_white_space(" \t\xe2\x80\x83x y\xc2\x85\n"), "x y");
  EXPECT_EQ(trim_white_space_end(" x \xe3\x80\x80"), " x");
  EXPECT_EQ(trim_white_space("\xc2\xa0"), "");
  for (std::string_view blank : {"", " \t\r\n", "\xe3\x80\x80\xc2\xa0\xe2\x80\xa8"}) EXPECT_TRUE(is_blank(blank));
  // U+200B (zero width space) is not White_Space; malformed bytes are not either.
  for (std::string_view text : {" x ", "\xc2", "\xe2\x80\x8b", "\x85"}) EXPECT_FALSE(is_blank(text));
}

}  // namespace
}  // namespace velmora::util
