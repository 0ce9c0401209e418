// The updater's own decisions, without a network: feed and token, origins,
// the progress throttle, the error texts and the check result.
#include <gtest/gtest.h>

#include "shell/updater.h"
#include "util/json.h"

namespace velmora::shell::updater {
namespace {

using framework::updater::ErrorKind;
using framework::updater::Release;

constexpr const char* kDefaultFeed = "https://app.velmora.example/api/v1/desktop/update/{{target}}/{{arch}}/{{current_version}}";

core::CoreAuth auth_for(std::string base, std::string token = "tok") {
  core::CoreAuth auth;
  auth.api_base_url = std::move(base);
  auth.access_token = std::move(token);
  return auth;
}

TEST(UpdaterFeed, ChoosesFeedAndTokenFromTheApiBaseUrl) {
  const std::string own = "https://api.example.com/v1/desktop/update/{{target}}/{{arch}}/{{current_version}}";
  struct Case {
    std::optional<std::string> base;
    bool nsis;
    std::string url;
    bool token;
  } cases[] = {
      {std::nullopt, false, kDefaultFeed, false},
      {std::nullopt, true, std::string(kDefaultFeed) + "?installer=nsis", false},
      {"https://api.example.com/v1", false, own, true},
      {"https://api.example.com/v1//", false, own, true},
      {"https://api.example.com/v1/", true, own + "?installer=nsis", true},
      {"http://localhost:8787/v1", false, kDefaultFeed, false},
      {"HTTPS://api.example.com/v1", false, kDefaultFeed, false},
      {"https://", false, kDefaultFeed, false},
      {"https:///", false, kDefaultFeed, false},
      {"", false, kDefaultFeed, false},
  };
  for (const auto& c : cases) {
    std::optional<core::CoreAuth> auth;
    if (c.base) auth = auth_for(*c.base);
    FeedChoice choice = choose_feed(auth, kDefaultFeed, c.nsis);
    EXPECT_EQ(choice.url, c.url) << c.base.value_or("(no auth)");
    EXPECT_EQ(choice.send_token, c.token) << c.base.value_or("(no auth)");
  }
}

class NoNetwork : public diag::HttpClient {
 public:
  diag::HttpResult send(const diag::HttpRequest&) override {
    return util::Err{diag::TransportError{diag::TransportErrorKind::Other, "no network in this test"}};
  }
};

Host host_with(std::string default_feed) {
  Host host;
  host.is_nsis_build = [] { return false; };
  host.default_feed = std::move(default_feed);
  host.builder = [] {
    framework::updater::Environment env{"linux", "x86_64", "2.0.4", std::make_shared<NoNetwork>(), nullptr};
    return framework::updater::Builder(framework::updater::Settings{}, env);
  };
  return host;
}

TEST(UpdaterFeed, BuildRefusesWhatCannotBeSent) {
  struct Case {
    const char* name;
    std::string default_feed;
    std::optional<core::CoreAuth> auth;
    const char* text;
  } cases[] = {
      {"token with a line break", kDefaultFeed, auth_for("https://api.example.com", "a\r\nX-Evil: 1"),
       "the access token can't be sent"},
      {"base that does not parse", kDefaultFeed, auth_for("https://exa mple.com"), "the update feed is not configured"},
      {"default feed that does not parse", "not a url", std::nullopt, "the update feed is not configured"},
  };
  for (const auto& c : cases) {
    auto built = build_updater(host_with(c.default_feed), c.auth, kCheckTimeoutSecs);
    ASSERT_FALSE(built.ok()) << c.name;
    EXPECT_EQ(built.error(), error::BridgeError::make(error::ErrorCode::UpdateFailed, c.text)) << c.name;
  }
  auto built = build_updater(host_with(kDefaultFeed), auth_for("https://api.example.com//"), kCheckTimeoutSecs);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->feed.origin(), "https://api.example.com");
}

TEST(UpdaterFeed, TokenStaysWithTheFeedsOrigin) {
  auto feed = *util::parse_url("https://api.example.com/v1/desktop/update/linux/x86_64/2.0.4");
  struct Case {
    std::string download;
    bool keeps_token;
  } cases[] = {
      {"https://api.example.com/files/velmora", true},
      {"https://API.example.com:443/files/velmora", true},
      {"https://cdn.example.com/files/velmora", false},
      {"http://api.example.com/files/velmora", false},
      {"https://api.example.com:8443/files/velmora", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    Release release;
    release.download_url = c.download;
    release.headers = {{"Authorization", "Bearer tok", true}, {"X-Other", "1"}};
    auto out = strip_token_for_foreign_host(feed, release);
    bool has_token = std::any_of(out.headers.begin(), out.headers.end(),
                                 [](const diag::HttpHeader& h) { return h.name == "Authorization"; });
    EXPECT_EQ(has_token, c.keeps_token) << c.download;
    EXPECT_TRUE(std::any_of(out.headers.begin(), out.headers.end(),
                            [](const diag::HttpHeader& h) { return h.name == "X-Other"; }));
  }
}

TEST(UpdaterProgress, StepFollowsTheAnnouncedTotal) {
  EXPECT_EQ(progress_step(10'000'000), 100'000u);
  EXPECT_EQ(progress_step(5'000'000), 65'536u);
  EXPECT_EQ(progress_step(0), 65'536u);
  EXPECT_EQ(progress_step(std::nullopt), 1'048'576u);
}

TEST(UpdaterProgress, ReportsFirstChunkEachStepAndTheLastByte) {
  struct Step {
    std::uint64_t length;
    bool due;
  };
  struct Case {
    const char* name;
    std::optional<std::uint64_t> total;
    std::vector<Step> steps;
  } cases[] = {
      {"known total", 300'000,
       {{1, true}, {65'535, false}, {1, true}, {65'535, false}, {1, true}, {168'927, true}}},
      {"unknown total", std::nullopt, {{10, true}, {1'048'575, false}, {1, true}, {1'048'575, false}}},
      {"last chunk reaches the total", 10'000'000, {{9'999'990, true}, {10, true}}},
  };
  for (const auto& c : cases) {
    DownloadProgress p;
    int i = 0;
    for (const auto& s : c.steps) EXPECT_EQ(count_chunk(p, s.length, c.total), s.due) << c.name << " chunk " << i++;
  }
  DownloadProgress p{true, 0, std::numeric_limits<std::uint64_t>::max() - 1};
  count_chunk(p, 10, std::nullopt);
  EXPECT_EQ(p.downloaded, std::numeric_limits<std::uint64_t>::max());
}

TEST(UpdaterErrors, EveryKindHasItsText) {
  struct Case {
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {ErrorKind::NoEndpoints, "the update feed is not configured"},
      {ErrorKind::BadEndpoint, "the update feed is not configured"},
      {ErrorKind::FileSystem, "the update could not be written to disk"},
      {ErrorKind::BadVersion, "the update server gave no valid answer"},
      {ErrorKind::BadJson, "the update server gave no valid answer"},
      {ErrorKind::NoValidRelease, "the update server gave no valid answer"},
      {ErrorKind::UnsupportedArch, "no update for this platform"},
      {ErrorKind::UnsupportedOs, "no update for this platform"},
      {ErrorKind::NoPlatformEntry, "no update for this platform"},
      {ErrorKind::NoFallbackEntry, "no update for this platform"},
      {ErrorKind::NoUnpackFolder, "the update failed"},
      {ErrorKind::Transport, "the update server could not be reached"},
      {ErrorKind::DownloadFailed, "the update server could not be reached"},
      {ErrorKind::BadSignature, "the update signature is not valid"},
      {ErrorKind::SignatureNotBase64, "the update signature is not valid"},
      {ErrorKind::SignatureNotUtf8, "the update signature is not valid"},
      {ErrorKind::InsecureTransport, "the update failed"},
      {ErrorKind::SignedVersionDiffers, "the update failed"},
      {ErrorKind::SignedVersionMissing, "the update failed"},
      {ErrorKind::BadHeader, "the update failed"},
      {ErrorKind::Installer, "the update failed"},
      {ErrorKind::Other, "the update failed"},
  };
  for (const auto& c : cases) {
    auto e = error_message({c.kind, "secret detail"});
    EXPECT_EQ(e.code(), error::ErrorCode::UpdateFailed);
    EXPECT_EQ(e.message(), c.text) << int(c.kind);
  }
}

TEST(UpdaterCheckResult, KeysInOrderAndPublishedAtOnlyWhenAString) {
  EXPECT_EQ(check_result("2.0.4", std::nullopt).dump(),
            R"({"available":false,"currentVersion":"2.0.4","version":null,"notes":null,"publishedAt":null})");
  Release r;
  r.version = "2.1.0";
  r.notes = "Fixes";
  r.raw = util::json::parse(R"({"pub_date":"2026-12-01T10:00:00Z"})");
  EXPECT_EQ(check_result("2.0.4", r).dump(),
            R"({"available":true,"currentVersion":"2.0.4","version":"2.1.0","notes":"Fixes","publishedAt":"2026-12-01T10:00:00Z"})");
  r.notes.reset();
  for (const char* raw : {R"({"pub_date":1733047200})", "{}", R"({"pub_date":null})"}) {
    r.raw = util::json::parse(raw);
    auto out = check_result("2.0.4", r);
    EXPECT_TRUE(out["publishedAt"].is_null()) << raw;
    EXPECT_TRUE(out["notes"].is_null());
    EXPECT_TRUE(out["available"].get<bool>());
  }
}

}  // namespace
}  // namespace velmora::shell::updater
