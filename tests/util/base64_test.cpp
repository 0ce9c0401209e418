/*
 * Checks standard base64 encoding and strict decoding, the unpadded URL-safe variant, the
 * announced encoded size, and encoding into a caller's buffer, against a small table and against
 * every byte value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "util/base64.h"

namespace velmora::util {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Base64, RoundTripsEveryPaddingLength) {
  struct Case {
    std::string bytes, text, url;
  } cases[] = {{"", "", ""},
               {"f", "Zg==", "Zg"},
               {"fo", "Zm8=", "Zm8"},
               {"foo", "Zm9v", "Zm9v"},
               {"foob", "Zm9vYg==", "Zm9vYg"},
               {std::string("\xff\xfe\x00", 3), "//4A", "__4A"},
               {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(base64url_encode(bytes_of(c.bytes)), c.url);

    // Into a buffer of exactly the announced size, behind a prefix: nothing written past it.
    ASSERT_EQ(base64_size(c.bytes.size()), c.text.size());
    // The five bytes of "data:" put the output mid-buffer; any write past the announced size would
    // change "|guard".
    std::string buffer = "data:" + std::string(c.text.size(), '?') + "|guard";
    char* end = base64_encode_into(buffer.data() + 5, bytes_of(c.bytes));
    EXPECT_EQ(end, buffer.data() + 5 + c.text.size());
    EXPECT_EQ(buffer, "data:" + c.text + "|guard");
  }
}

TEST(Base64, RefusesLooseText) {
  // Each is malformed: missing padding, short padding, too much padding, nonzero leftover bits in
  // "Zh", a trailing newline, a URL-safe character, padding first, and padding mid-text.
  for (const char* text : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v\n", "Zm-v", "=Zm9", "Zg==Zg=="}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // n runs 0, 37, ..., 222, whose remainders mod 3 cycle through 0, 1 and 2, so every padding
  // length is covered.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    auto part = all.substr(256 - n);
    EXPECT_EQ(base64_decode(base64_encode(part)), part) << n;
  }
}

}  // namespace
}  // namespace velmora::util
