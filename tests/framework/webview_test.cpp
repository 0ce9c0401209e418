#include "framework/webview.h"

#include <gtest/gtest.h>

#include "framework/application.h"
#include "util/json.h"

namespace velmora::framework {
namespace {

TEST(WebViewText, OriginsOfAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"velmora://localhost/", "velmora://localhost"},
      {"velmora://localhost/index.html?x#/main", "velmora://localhost"},
      {"velmora://localhost", "velmora://localhost"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080"},
      {"velmora://localhost.evil.example/", "velmora://localhost.evil.example"},
      {"velmora://user@localhost/", ""},  // no origin to claim through user info
      {"about:blank", ""},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

TEST(WebViewText, PageCallsPassTheirArgumentsOnAsTheyCame) {
  // The command frame decides what arguments that are not an object mean.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cmd":"x","args":{"request":{"zeta":1,"alpha":2}}})", R"({"request":{"zeta":1,"alpha":2}})"},
      {R"({"cmd":"x"})", "{}"},
      {R"({"cmd":"x","args":null})", "{}"},
      {R"({"cmd":"x","args":[1,2]})", "[1,2]"},
      {R"({"cmd":"x","args":"junk"})", R"("junk")"},
      {R"({"cmd":"x","args":7})", "7"},
  };
  for (const auto& [text, args] : cases) {
    auto call = parse_page_call(text);
    ASSERT_TRUE(call) << text;
    EXPECT_EQ(call->cmd, "x");
    EXPECT_EQ(call->args_json, args) << text;
  }
  for (const char* bad : {"", "[]", "{", R"({"args":{}})", R"({"cmd":1})"}) {
    EXPECT_FALSE(parse_page_call(bad)) << bad;
  }
}

TEST(WebViewText, PageCallsCarryThePagesNumberWhenTheyHaveOne) {
  EXPECT_EQ(parse_page_call(R"({"id":12,"cmd":"app_info","args":{}})")->id, 12);
  EXPECT_EQ(parse_page_call(R"({"cmd":"app_info"})")->id, std::nullopt);
  EXPECT_EQ(parse_page_call(R"({"id":"12","cmd":"app_info"})")->id, std::nullopt);
}

// Both web views answer through this one function.
TEST(WebViewAssets, OnlyTheAppsOriginReachesTheSource) {
  std::vector<std::string> asked;
  AssetSource source = [&](std::string_view path) {
    asked.emplace_back(path);
    return AssetResponse{200, "text/html", {}, "page"};
  };
  const std::pair<std::string, std::string> served[] = {
      {"velmora://localhost/", "/"},
      {"velmora://localhost", "/"},
      {"velmora://localhost/brand/a.svg?v=2#top", "/brand/a.svg"},
      {"velmora://localhost?n=2", "/"},
      {"velmora://localhost/%2e%2e/x", "/%2e%2e/x"},  // the source decides what a path means
  };
  for (const auto& [url, path] : served) {
    asked.clear();
    EXPECT_EQ(answer_asset_request(source, url).status, 200) << url;
    EXPECT_EQ(asked, std::vector<std::string>{path}) << url;
  }
  asked.clear();
  for (const char* url : {"velmora://localhost.evil.example/", "velmora://other/", "https://localhost/", "about:blank",
                          "velmora://user@localhost/", ""}) {
    const auto r = answer_asset_request(source, url);
    EXPECT_EQ(r.status, 404) << url;
    EXPECT_EQ(r.content_type, "text/plain") << url;
  }
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(answer_asset_request(nullptr, "velmora://localhost/").status, 404);
}

TEST(WebViewText, RepliesAndEventsParseAsTheirParts) {
  EXPECT_EQ(util::json::parse(reply_text({true, R"({"b":1,"a":2})"})), util::json::parse(R"([true,{"b":1,"a":2}])"));
  EXPECT_EQ(reply_text({true, ""}), "[true,null]");
  EXPECT_EQ(util::json::parse(reply_text({false, R"("no")"})), util::json::parse(R"([false,"no"])"));
  auto event = util::json::parse(event_text(3, "velmora://queue", 7, R"({"pending":1})"));
  EXPECT_EQ(event, util::json::parse(
                       R"({"handler":3,"message":{"event":"velmora://queue","id":7,"payload":{"pending":1}}})"));
}

TEST(Automation, OnlyInStagingBuilds) {
  struct Case {
    std::vector<std::string> args;
    std::string channel;
    bool ok, on;
  };
  const Case cases[] = {
      {{"velmora"}, "stable", true, false},
      {{"velmora", "--automation"}, "stable", false, false},
      {{"velmora", "--automation"}, "staging", true, true},
      {{"velmora", "--automation"}, "beta", false, false},
      {{"velmora"}, "beta", true, false},
      {{"velmora"}, "staging", true, false},
  };
  for (const auto& c : cases) {
    auto r = automation_requested(c.args, c.channel);
    ASSERT_EQ(r.ok(), c.ok) << c.channel;
    if (c.ok) {
      EXPECT_EQ(*r, c.on);
    }
  }
}

}  // namespace
}  // namespace velmora::framework
