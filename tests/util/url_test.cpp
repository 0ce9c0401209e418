#include "util/url.h"

#include <gtest/gtest.h>

namespace velmora::util {
namespace {

TEST(ParseUrl, SerialisesAsABrowserDoes) {
  struct Case {
    const char* input;
    const char* serialized;  // nullptr: does not parse
  };
  const Case cases[] = {
      {"HTTPS://App.Velmora.EXAMPLE", "https://app.velmora.example/"},
      {"https://app.velmora.example:443/a?b=1#c", "https://app.velmora.example/a?b=1#c"},
      {"https://app.velmora.example:8443", "https://app.velmora.example:8443/"},
      {"http://localhost:80/", "http://localhost/"},
      {"https://h/a/./b/../c/%2e%2E/d", "https://h/a/d"},
      {"https://h/a/..", "https://h/"},
      {"https:\\\\h\\a\\b", "https://h/a/b"},
      {"https:h/x", "https://h/x"},
      {"https://h/a b\"<>", "https://h/a%20b%22%3C%3E"},
      {"https://h/?q='x'", "https://h/?q=%27x%27"},
      {"https://h/\xC3\xA9", "https://h/%C3%A9"},
      {"https://user:pw@h/", "https://user:pw@h/"},
      {"http://LOCAL%48OST:3000/x", "http://localhost:3000/x"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"ftp://files.example:21/x", "ftp://files.example/x"},
      {"custom://Host/Path", "custom://Host/Path"},
      {"  https://h/\t\n ", "https://h/"},
      {"no scheme", nullptr},
      {"://h", nullptr},
      {"1http://h", nullptr},
      {"https://", nullptr},
      {"https://h:99999/", nullptr},
      {"https://h:8x/", nullptr},
      {"https://h h/", nullptr},
      {"http://256.1.1.1/", nullptr},
      // IPv4: a last label that is a number in syntax is one, even out of range.
      {"http://1.2.3.0x/", "http://1.2.3.0/"},
      {"http://0xffffffff/", "http://255.255.255.255/"},
      {"http://0xffffffffff/", nullptr},
      {"http://a.0xffffffffffffffffffff/", nullptr},
      {"http://1.2.3.08/", nullptr},
      {"http://1.2.3.09a/", "http://1.2.3.09a/"},
      {"http://1.2.3.0xg/", "http://1.2.3.0xg/"},
      // IPv6 literals: read piece by piece, written in their shortest form.
      {"http://[1:0::]/", "http://[1::]/"},
      {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]/", "http://[::d01:4403]/"},
      {"http://[::FFFF:192.168.0.1]:8080/", "http://[::ffff:c0a8:1]:8080/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[0001:0002:0003:0004:0005:0006:0007:0008]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[1::]/", "http://[1::]/"},
      {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/"},
      {"sc://[::1]/x", "sc://[::1]/x"},
      {"http://[0::0::0]/", nullptr},
      {"http://[0:1:2:3:4:5:6:7:8]/", nullptr},
      {"http://[1:2:3:4:5:6:7]/", nullptr},
      {"http://[:1]/", nullptr},
      {"http://[1:]/", nullptr},
      {"http://[]/", nullptr},
      {"http://[12345::]/", nullptr},
      {"http://[::1.2.3]/", nullptr},
      {"http://[::1.2.3.4.5]/", nullptr},
      {"http://[::1.2.3.256]/", nullptr},
      {"http://[::1.2.3.04]/", nullptr},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr},
      {"http://[::1]x/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[g::]/", nullptr},
      // Empty hosts: user info or a port needs a host; a file URL has neither.
      {"sc://@/", nullptr},
      {"sc://user@/", nullptr},
      {"sc://:1/", nullptr},
      {"sc:///x", "sc:///x"},
      {"file://h:1/", nullptr},
      {"file://u@h/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (!c.serialized) {
      EXPECT_FALSE(url.has_value()) << c.input << " -> " << url->serialize();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->serialize(), c.serialized) << c.input;
  }
}

// The same table holds for both backends (libidn2, Windows' IdnToAscii).
TEST(ParseUrl, MapsInternationalHostNamesToAscii) {
  struct Case {
    const char* input;
    const char* serialized;  // nullptr: does not parse
  };
  const Case cases[] = {
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://B\xC3\x9C" "CHER.Example/a", "https://xn--bcher-kva.example/a"},
      {"https://b%C3%BC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://caf\xC3\xA9.example/", "https://xn--caf-dma.example/"},
      // Full-width and ideographic full stops separate labels as "." does.
      {"https://b\xC3\xBC" "cher\xEF\xBC\x8E" "example/", "https://xn--bcher-kva.example/"},
      {"https://b\xC3\xBC" "cher\xE3\x80\x82" "example/", "https://xn--bcher-kva.example/"},
      {"https://\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x80\x82\xEF\xBC\xAA\xEF\xBC\xB0/",
       "https://xn--wgv71a119e.jp/"},
      {"https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example/"},
      {"http://\xC3\xBC" ".example:8080/", "http://xn--tda.example:8080/"},
      // Only special schemes map their hosts; an opaque host is percent-encoded.
      {"sc://\xC3\xBC/", "sc://%C3%BC/"},
      // Invalid labels: a disallowed code point, bytes that are not UTF-8, a
      // full-width "<" (which maps to a forbidden one).
      {"https://a\xEF\xBF\xBD" "b.example/", nullptr},
      {"https://b%FC" "cher.example/", nullptr},
      {"https://\xEF\xBC\x9C" "a.example/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (!c.serialized) {
      EXPECT_FALSE(url.has_value()) << c.input << " -> " << url->serialize();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->serialize(), c.serialized) << c.input;
    EXPECT_EQ(parse_url(url->serialize())->serialize(), c.serialized) << c.input;
  }
}

TEST(ParseUrl, OpaqueHostsRefuseOnlyForbiddenHostCodePoints) {
  struct Case {
    std::string_view input;
    const char* serialized;  // nullptr: does not parse
  };
  const Case cases[] = {
      {"sc://a\x01" "b/", "sc://a%01b/"},
      {"sc://a\x1F" "b\x7F/", "sc://a%1Fb%7F/"},
      {"sc://a%zz/", "sc://a%zz/"},
      {"sc://a b/", nullptr},
      {std::string_view("sc://a\0b/", 9), nullptr},
      {"sc://a<b/", nullptr},
      {"sc://a^b/", nullptr},
      {"sc://a|b/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (!c.serialized) {
      EXPECT_FALSE(url.has_value()) << c.input << " -> " << url->serialize();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->serialize(), c.serialized) << c.input;
  }
  // Special hosts still refuse every control character.
  EXPECT_FALSE(parse_url("https://a\x01" "b/").has_value());
  EXPECT_FALSE(parse_url("https://a%01b/").has_value());
}

TEST(ParseUrl, ExposesItsParts) {
  auto url = parse_url("https://ana:secret@Api.Example:8443/v1?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "ana");
  EXPECT_EQ(url->password, "secret");
  EXPECT_EQ(url->host, "api.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/v1");
  EXPECT_EQ(url->query, "x");
  EXPECT_EQ(url->fragment, "y");
  EXPECT_EQ(url->origin(), "https://api.example:8443");
  auto mail = parse_url("mailto:x@y");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->host.has_value());
  EXPECT_EQ(parse_url("file:///x")->host, "");
}

}  // namespace
}  // namespace velmora::util
