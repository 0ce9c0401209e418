// Automation mode for real: WebKitWebDriver launches a host program (the
// framework's window with the web UI) and drives it over the W3C protocol;
// outside automation mode no inspector port opens, whatever the environment says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "harness/loopback.h"
#include "harness/webdriver.h"
#include "framework/app_wiring.h"
#include "framework/harness_gtk.h"
#include "util/json.h"

namespace velmora::framework::testing {
namespace {

using util::json;

TEST(Automation, WebDriverDrivesTheRealWindowAndCallsThroughTheBridge) {
  VELMORA_REQUIRE_WEB_BUILD();
  fakes::WebDriverLaunch launch;
  launch.binary = VELMORA_AUTOMATION_HOST;
  auto opened = fakes::WebDriver::open(launch);
  ASSERT_TRUE(opened) << opened.error();
  auto& driver = **opened;

  // Nobody is signed in: the app shows its sign-in form.
  auto email = driver.find("#si-email");
  ASSERT_TRUE(email) << email.error();
  auto title = driver.title();
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, "Sign in");
  auto heading = driver.find("#si-title");
  ASSERT_TRUE(heading) << heading.error();
  EXPECT_EQ(driver.text(*heading).value(), "Sign in");
  // The app asked the core for its version through the bridge.
  auto version = driver.find(".si__version");
  ASSERT_TRUE(version) << version.error();
  EXPECT_NE(driver.text(*version).value().find("2.0.4"), std::string::npos);

  // Typed text reaches the app: with an email and no password, only the password is wanted.
  ASSERT_TRUE(driver.type(*email, "ann@example.com"));
  auto submit = driver.find("form button[type=submit]");
  ASSERT_TRUE(submit) << submit.error();
  ASSERT_TRUE(driver.click(*submit));
  EXPECT_TRUE(driver.find("#si-password-error")) << driver.driver_log();
  EXPECT_EQ(driver.execute("return document.querySelector('#si-email-error') === null;").value(), true);

  // A script of the test runs in the page's own world and calls the core as the app does.
  auto info = driver.execute_async(R"(const done = arguments[arguments.length - 1];
      __VELMORA_IPC__.invoke('app_info', {}).then((v) => done({ok: v}), (e) => done({err: e}));)");
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(info->contains("ok")) << info->dump();
  EXPECT_EQ((*info)["ok"]["version"], "2.0.4");
  auto refused = driver.execute_async(R"(const done = arguments[arguments.length - 1];
      __VELMORA_IPC__.invoke('no_such_command', {}).then((v) => done({ok: v}), (e) => done({err: e}));)");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)["err"], "Command no_such_command not allowed by ACL");

  auto closed = driver.close();
  EXPECT_TRUE(closed) << closed.error();
}

// In a process of its own (the inspector server is process-wide): shows a
// page with the variable set, then prints whether its port was opened.
[[noreturn]] void show_with_inspector_variable(bool automation) {
  const int port = fakes::free_loopback_port();
  ::setenv("WEBKIT_INSPECTOR_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  AppConfig config;
  config.automation = automation;
  config.assets = [](std::string_view) {
    return AssetResponse{200, "text/html", {}, "<!doctype html><script>__VELMORA_IPC__.invoke('shown', {})</script>"};
  };
  bool shown = false;
  config.invoke = [&](std::string, std::string, Caller, Responder reply) {
    shown = true;
    reply({true, "null"});
  };
  auto app = create_application(std::move(config));
  if (!app || !Harness::pump_until([&] { return shown; })) std::_Exit(3);
  std::fprintf(stderr, "inspector=%s variable=%s\n", fakes::loopback_accepts(port) ? "open" : "closed",
               std::getenv("WEBKIT_INSPECTOR_SERVER") ? "kept" : "cleared");
  std::_Exit(0);
}

TEST(Automation, TheInspectorPortOpensOnlyInAutomationMode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(show_with_inspector_variable(false), ::testing::ExitedWithCode(0), "inspector=closed variable=cleared");
  // The same set-up does open it when automation is on: the check above can see a port.
  EXPECT_EXIT(show_with_inspector_variable(true), ::testing::ExitedWithCode(0), "inspector=open variable=kept");
}

}  // namespace
}  // namespace velmora::framework::testing
