// The web UI's production build as the program ships it: served from the
// table compiled in, in the real web view, over the real command layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "commands/command_fixture.h"
#include "framework/app_wiring.h"
#include "framework/harness_gtk.h"
#include "util/json.h"

namespace velmora::framework::testing {
namespace {

using util::json;

constexpr std::string_view kProbe = "/velmora-test-probe.js";

// The table's answer, with the probe loaded first in every document.
AssetResponse serve_with_probe(std::string_view path) {
  if (path == kProbe) return {200, "text/javascript", {}, read_page("build_probe.js")};
  auto r = table_asset(path);
  if (r.content_type.starts_with("text/html")) {
    if (auto head = r.body.find("<head>"); head != std::string::npos) {
      r.body.insert(head + 6, "<script src=\"" + std::string(kProbe) + "\"></script>");
    }
  }
  return r;
}

TEST(WebBuild, LoadsFromTheTableWithoutPolicyViolationsOrErrors) {
  VELMORA_REQUIRE_WEB_BUILD();
  commands::testing::CommandFixture fx;
  std::mutex mutex;
  std::vector<std::string> problems;
  std::optional<json> ready;

  AppConfig config;
  config.assets = serve_with_probe;
  config.invoke = [&, dispatch = fx.dispatcher->handler()](std::string name, std::string args, Caller caller,
                                                          Responder reply) {
    if (name == "probe-problem" || name == "probe-ready") {
      auto body = json::parse(args);
      std::lock_guard lock(mutex);
      if (name == "probe-ready") {
        ready = body;
      } else {
        problems.push_back(body["kind"].get<std::string>() + ": " + body["detail"].get<std::string>());
      }
      reply({true, "null"});
      return;
    }
    dispatch(std::move(name), std::move(args), std::move(caller), std::move(reply));
  };
  config.permit = granted;
  auto app = create_application(std::move(config));
  ASSERT_TRUE(app) << app.error();

  ASSERT_TRUE(Harness::pump_until([&] {
    std::lock_guard lock(mutex);
    return ready.has_value();
  })) << "the app never showed a screen";
  std::lock_guard lock(mutex);
  EXPECT_EQ((*ready)["desktop"], true);
  EXPECT_EQ((*ready)["mock"], "undefined");
  // Nobody is signed in: the app asks for a sign-in, drawn with its own styles.
  EXPECT_EQ((*ready)["title"], "Sign in");
  EXPECT_NE((*ready)["text"].get<std::string>(), "");
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

}  // namespace
}  // namespace velmora::framework::testing
