// The agent end to end: a pre-release build driven through its real window by
// WebKitWebDriver against the development web service, in a desktop session
// of its own (with-desktop.sh), whose keyring keeps the session across a restart.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/app_wiring.h"
#include "program/agent_driver.h"

namespace velmora::program::testing {
namespace {

using util::json;

struct EndToEnd : ::testing::Test {
  std::unique_ptr<fakes::DevService> service;
  std::shared_ptr<diag::HttpClient> http;

  void SetUp() override {
    if (!std::getenv("VELMORA_DESKTOP_SESSION")) GTEST_SKIP() << "runs under tests/program/with-desktop.sh";
    VELMORA_REQUIRE_WEB_BUILD();
    service = std::make_unique<fakes::DevService>(VELMORA_NODE, VELMORA_DEV_SERVICE);
    ASSERT_FALSE(service->api().empty()) << "the development service did not start";
    diag::HttpClientOptions options;
    options.user_agent = "Velmora-Desktop/test";
    http.reset(diag::make_http_client(options).value().release());
    ASSERT_TRUE(capture_without_activity(*http, *service));
  }

  // A capture "minute" of 200 ms: the seeded interval of 5 to 10 minutes takes 1 to 2 seconds.
  std::unique_ptr<fakes::WebDriver> launch() {
    auto opened = fakes::WebDriver::open(agent_launch(VELMORA_STAGING_AGENT, *service, 200));
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }
};

TEST_F(EndToEnd, SignInConsentTrackOneCaptureUploadedStopQuitThenResumeFromTheKeyring) {
  {
    auto driver = launch();
    ASSERT_TRUE(driver);
    auto& d = *driver;
    const auto agent = launched_agent(VELMORA_STAGING_AGENT);
    ASSERT_TRUE(agent) << d.driver_log();
    auto signed_in = sign_in_and_consent(d);
    ASSERT_TRUE(signed_in) << signed_in.error() << d.driver_log();
    auto tracking = start_tracking(d);
    ASSERT_TRUE(tracking) << tracking.error() << d.driver_log();

    // The capture list marks a capture uploaded once the service has confirmed it.
    auto uploaded = d.find(".cap__card .vl-badge--success");
    ASSERT_TRUE(uploaded) << uploaded.error() << d.driver_log();
    ASSERT_TRUE(click(d, "vl-main-page .mp__actions .vl-btn--danger"));
    ASSERT_TRUE(d.find("vl-main-page .mp__actions .vl-btn--primary")) << d.driver_log();

    const json activities = dev_get(*http, *service, "/__dev/activities?status=uploaded");
    ASSERT_TRUE(activities.is_array() && !activities.empty()) << activities.dump();
    const json& first = activities[0];
    EXPECT_EQ(first.at("projectId"), "prj-site");
    EXPECT_EQ(first.at("taskId"), "tsk-qa");
    EXPECT_EQ(first.at("userId"), "usr-ada");
    for (const char* variant : {"original", "tooltip", "thumb"}) {
      const json& image = first.at("images").at(variant);
      EXPECT_GT(image.at("bytes").get<std::int64_t>(), 0) << variant;
      EXPECT_TRUE(image.at("format") == "lossy" || image.at("format") == "lossless" || image.at("format") == "extended")
          << variant << ": " << image.dump();
    }
    EXPECT_GT(first.at("images").at("original").at("width").get<int>(),
              first.at("images").at("thumb").at("width").get<int>());

    EXPECT_TRUE(quit(d, *agent)) << d.driver_log();
  }

  // The second start resumes the kept session: the main screen, and no second sign-in.
  auto driver = launch();
  ASSERT_TRUE(driver);
  const auto agent = launched_agent(VELMORA_STAGING_AGENT);
  ASSERT_TRUE(agent) << driver->driver_log();
  auto name = wait_text(*driver, "vl-main-page .mp__name");
  ASSERT_TRUE(name) << name.error() << driver->driver_log();
  EXPECT_EQ(*name, "Ada Lovelace") << screen_text(*driver);
  int logins = 0;
  for (const auto& request : dev_get(*http, *service, "/__dev/requests")) logins += request.at("path") == "/auth/desktop/login";
  EXPECT_EQ(logins, 1);
  EXPECT_TRUE(quit(*driver, *agent)) << driver->driver_log();
}

}  // namespace
}  // namespace velmora::program::testing
