#include "util/text.h"

#include <gtest/gtest.h>

#include "util/unicode.h"

namespace velmora::util {
namespace {

TEST(TextTest, TruncateCharsCutsOnCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  } cases[] = {
      {"h\xc3\xa9llo w\xc3\xb6rld", 4, "h\xc3\xa9ll"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"", 1, ""},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1, "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << c.text;
}

TEST(TextTest, CountCharsCountsScalarValues) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("h\xc3\xa9llo"), 5u);
  EXPECT_EQ(count_chars("\xe2\x82\xac\xf0\x9f\x98\x80"), 2u);
}

TEST(TextTest, TruncateBytesNeverSplitsACharacter) {
  EXPECT_EQ(truncate_bytes("abc", 5), "abc");
  EXPECT_EQ(truncate_bytes("ab\xe2\x82\xac", 4), "ab");  // euro sign needs bytes 2..4
  EXPECT_EQ(truncate_bytes("ab\xe2\x82\xac", 5), "ab\xe2\x82\xac");
  EXPECT_EQ(truncate_bytes("\xc3\xa9", 1), "");
}

TEST(TrimAsciiTest, RemovesOnlyTheGivenBytesAtBothEnds) {
  struct Case {
    std::string_view text, bytes, want;
  } cases[] = {
      {" \t\n\v\f\r x y \r\n", kAsciiSpace, "x y"},
      {"\xC2\xA0x\xC2\xA0", kAsciiSpace, "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII
      {" \t ", kAsciiSpace, ""},
      {"", kAsciiSpace, ""},
      {"\vName:\f", " \t\r\n", "\vName:\f"},
      {"\r\n value \t", " \t\r\n", "value"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_ascii(c.text, c.bytes), c.want) << debug_quote(c.text);
}

TEST(TextTest, EqualsAsciiNocaseFoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"AUTHORIZATION", "Authorization", true},
      {"", "", true},
      {"Host", "Hosts", false},
      {"@[`{", "`{@[", false},           // the neighbours of the letters do not fold
      {"\xC3\x89", "\xC3\xA9", false},  // nor do UTF-8 letters
      {"\xC0", "\xE0", false},          // nor Latin-1 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ascii_nocase(c.a, c.b), c.want) << debug_quote(c.a) << " " << debug_quote(c.b);
    EXPECT_EQ(equals_ascii_nocase(c.b, c.a), c.want) << debug_quote(c.b) << " " << debug_quote(c.a);
  }
}

TEST(ControlTest, BytesAndCharactersAreTwoQuestions) {
  struct Case {
    std::string_view text;
    bool ascii_control, control_char;
    bool ascii_control_but_tab = ascii_control;
  } cases[] = {
      {"plain text", false, false},
      {"tab\there", true, true, false},
      {"tab\tand line\n", true, true, true},
      {"del\x7f", true, true},
      {"next line \xC2\x85", false, true},  // U+0085 is a C1 control, no byte of it is ASCII
      {"no-break \xC2\xA0", false, false},
      {"stray \x85", false, false},  // a malformed byte reads as U+FFFD
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_ascii_control(c.text), c.ascii_control) << debug_quote(c.text);
    EXPECT_EQ(has_ascii_control(c.text, "\t"), c.ascii_control_but_tab) << debug_quote(c.text);
    EXPECT_EQ(has_control_char(c.text), c.control_char) << debug_quote(c.text);
  }
}

TEST(TextTest, TruncateUtf16UnitsKeepsSurrogatePairsWhole) {
  const std::string smile = "\xf0\x9f\x98\x80";  // two UTF-16 units
  EXPECT_EQ(truncate_utf16_units("ab" + smile, 3), "ab");
  EXPECT_EQ(truncate_utf16_units("ab" + smile, 4), "ab" + smile);
  EXPECT_EQ(truncate_utf16_units("\xe2\x82\xac\xe2\x82\xac", 1), "\xe2\x82\xac");  // BMP: one unit each
  EXPECT_EQ(truncate_utf16_units("abc", 0), "");
}

}  // namespace
}  // namespace velmora::util
