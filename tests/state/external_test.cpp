#include "state/external.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/capture_log.h"
#include "fakes/recording_opener.h"

namespace velmora::state::external {
namespace {

using fakes::RecordingOpener;

std::string with_path_of_chars(std::size_t total, const std::string& unit) {
  std::string url = "https://app.velmora.example/";
  while (url.size() < total) url += "a";  // ASCII up to `total` characters
  if (unit != "a") {
    url.resize(url.size() - 1);
    url += unit;
  }
  return url;
}

TEST(OpenExternalUrl, AppliesTheLinkPolicyInOrder) {
  struct Case {
    const char* channel;
    std::string url;
    const char* opened_or_reason;  // the URL opened, or "!" + reason
  };
  const Case cases[] = {
      {"stable", "https://app.velmora.example/help/a?x=1#top", "https://app.velmora.example/help/a?x=1#top"},
      {"stable", "https://app.velmora.example:443/p", "https://app.velmora.example/p"},
      {"stable", "HTTPS://WWW.Velmora.EXAMPLE", "https://www.velmora.example/"},
      {"stable", "https://app.velmora.example:8443/p", "!port"},
      {"stable", "http://app.velmora.example/p", "!https only"},
      {"stable", "https://ana@app.velmora.example/", "!user info"},
      {"stable", "https://:pw@app.velmora.example/", "!user info"},
      {"stable", "ftp://app.velmora.example/", "!scheme"},
      {"stable", "javascript://app.velmora.example/%0aalert(1)", "!scheme"},
      {"stable", "mailto:help@velmora.example", "!host"},
      {"stable", "file:///etc/passwd", "!host"},
      {"stable", "https://evil.app.velmora.example/", "!host"},
      {"stable", "https://app.velmora.example.evil.example/", "!host"},
      {"stable", "https://appvelmora.example/", "!host"},
      {"stable", "http://localhost:4200/x", "!https only"},
      {"beta", "http://localhost:4200/x", "http://localhost:4200/x"},
      {"staging", "http://LOCALHOST/", "http://localhost/"},
      {"beta", "http://127.0.0.1:4200/", "!https only"},
      {"beta", "https://localhost/", "!host"},
      {"stable", "https://app.velmora.example/a b", "!unexpected characters"},
      {"stable", "https://app.velmora.example/\n", "!unexpected characters"},
      {"stable", "https://app.velmora.example\\@evil.example/", "!unexpected characters"},
      {"stable", "https://app.velmora.example/\xC2\xA0", "!unexpected characters"},
      {"stable", "https://app.velmora.example/\xC2\x85", "!unexpected characters"},
      {"stable", "", "!empty or too long"},
      {"stable", "not a url", "!unexpected characters"},
      {"stable", "app.velmora.example/help", "!not a URL"},
      {"stable", "https://", "!not a URL"},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    fakes::CaptureLog log;
    auto result = open_external_url(opener, c.channel, c.url);
    const std::string expect = c.opened_or_reason;
    if (expect[0] == '!') {
      ASSERT_FALSE(result.ok()) << c.url;
      EXPECT_EQ(result.error(), url_not_allowed(expect.substr(1))) << c.url;
      EXPECT_EQ(result.error().message(), "URL not allowed: " + expect.substr(1));
      EXPECT_TRUE(opener.opened.empty());
      EXPECT_TRUE(log.records().empty());
    } else {
      ASSERT_TRUE(result.ok()) << c.url << ": " << result.error();
      EXPECT_EQ(opener.opened, std::vector<std::string>{expect});
    }
  }
}

TEST(OpenExternalUrl, CountsCharactersNotBytes) {
  RecordingOpener opener;
  EXPECT_TRUE(open_external_url(opener, "stable", with_path_of_chars(2048, "a")).ok());
  EXPECT_EQ(open_external_url(opener, "stable", with_path_of_chars(2049, "a")).error(),
            url_not_allowed("empty or too long"));
  // 2048 characters, the last one taking two bytes.
  auto wide = with_path_of_chars(2048, "\xC3\xA9");
  EXPECT_GT(wide.size(), 2048u);
  EXPECT_TRUE(open_external_url(opener, "stable", wide).ok());
  EXPECT_EQ(opener.opened.back().substr(opener.opened.back().size() - 6), "%C3%A9");
}

TEST(OpenExternalUrl, PassesTheOpenersFailureOn) {
  RecordingOpener opener;
  opener.fails = error::BridgeError::make(error::ErrorCode::Internal, "could not open the default browser");
  auto result = open_external_url(opener, "stable", "https://velmora.example/privacy");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), *opener.fails);
}

}  // namespace
}  // namespace velmora::state::external
