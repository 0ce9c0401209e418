// A self-update end to end: a pre-release agent installed in a folder of its
// own asks the development service's https feed, downloads and verifies the
// next version's signed package, replaces itself and restarts into it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "harness/temp_dir.h"
#include "framework/app_wiring.h"
#include "program/agent_driver.h"
#include "util/fs.h"

namespace velmora::program::testing {
namespace {

namespace fs = std::filesystem;
using util::json;

struct EndToEndUpdate : ::testing::Test {
  fakes::TempDir temp{"velmora-update-"};
  fs::path folder = temp.path();
  fs::path installed;
  std::unique_ptr<fakes::DevService> service;
  std::shared_ptr<diag::HttpClient> http;

  void SetUp() override {
    if (!std::getenv("VELMORA_DESKTOP_SESSION")) GTEST_SKIP() << "runs under tests/program/with-desktop.sh";
    VELMORA_REQUIRE_WEB_BUILD();
    // The agent runs from a copy, as from its install folder: the update replaces that file.
    fs::create_directory(folder / "install");
    installed = folder / "install" / "velmora";
    fs::copy_file(VELMORA_STAGING_AGENT, installed);
    service = std::make_unique<fakes::DevService>(
        VELMORA_NODE, VELMORA_DEV_SERVICE,
        std::vector<std::string>{"--https-dir", (folder / "tls").string(), "--https-port", "0", "--update-package",
                                 VELMORA_STAGING_NEXT_AGENT, "--update-version", VELMORA_NEXT_VERSION});
    ASSERT_FALSE(service->https_api().empty()) << "the development service did not start with https";
    ASSERT_FALSE(service->pubkey().empty());
    diag::HttpClientOptions options;
    options.user_agent = "Velmora-Desktop/test";
    http.reset(diag::make_http_client(options).value().release());
  }

  void TearDown() override { service.reset(); }

  fakes::WebDriverLaunch launch() const {
    auto l = agent_launch(installed.string(), *service, 60'000);
    l.env.push_back({"VELMORA_UPDATE_FEED", service->https_api() + "/desktop/update/{{target}}/{{arch}}/{{current_version}}"});
    l.env.push_back({"VELMORA_UPDATER_PUBKEY", service->pubkey()});
    l.env.push_back({"VELMORA_UPDATER_CA_FILE", service->ca_file()});
    return l;
  }

  // The versions the service has heard from in heartbeats, oldest first.
  std::vector<std::string> heartbeat_versions() const {
    std::vector<std::string> out;
    for (const auto& r : dev_get(*http, *service, "/__dev/requests")) {
      if (r.at("path").get<std::string>().ends_with("/desktop/heartbeat") && r.at("body").is_object()) {
        out.push_back(r.at("body").value("appVersion", ""));
      }
    }
    return out;
  }
};

TEST_F(EndToEndUpdate, ChecksDownloadsVerifiesInstallsAndRestartsIntoTheNextVersion) {
  auto opened = fakes::WebDriver::open(launch());
  ASSERT_TRUE(opened) << opened.error();
  auto& d = **opened;
  const auto agent = launched_agent(installed.string());
  ASSERT_TRUE(agent) << d.driver_log();
  // Signed in, the agent keeps its session: the restarted one resumes it and says its version.
  auto signed_in = sign_in_and_consent(d);
  ASSERT_TRUE(signed_in) << signed_in.error() << d.driver_log();

  auto check = d.execute_async(R"(const done = arguments[arguments.length - 1];
      __VELMORA_IPC__.invoke('update_check', {}).then(done, (e) => done({failed: e}));)");
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(check->value("available", false), true) << check->dump();
  EXPECT_EQ(check->value("currentVersion", ""), VELMORA_VERSION) << check->dump();
  EXPECT_EQ(check->value("version", ""), VELMORA_NEXT_VERSION) << check->dump();

  // The command never answers when it works: the process becomes the next version.
  ASSERT_TRUE(d.execute(R"(__VELMORA_IPC__.invoke('update_install', {}).catch((e) => { window.updateFailure = e; });
      return true;)"));
  // The restarted agent says so in a heartbeat; the service answers once one arrives.
  const auto next_heartbeat =
      dev_get(*http, *service,
              std::string("/__dev/requests/wait?path=/desktop/heartbeat&body=appVersion=") + VELMORA_NEXT_VERSION +
                  "&timeoutMs=120000",
              std::chrono::seconds(130));
  if (next_heartbeat.is_null()) {
    auto failure = d.execute("return window.updateFailure ?? null;");
    FAIL() << "no heartbeat from " << VELMORA_NEXT_VERSION << "; the install answered "
           << (failure ? failure->dump() : failure.error()) << d.driver_log();
  }
  const auto versions = heartbeat_versions();
  ASSERT_FALSE(versions.empty());
  EXPECT_EQ(versions.front(), VELMORA_VERSION);

  // The same process, now running the installed file, which is the next version's program.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*agent) + "/exe"), installed);
  EXPECT_EQ(util::read_file(installed).value(), util::read_file(VELMORA_STAGING_NEXT_AGENT).value());
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(installed.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"velmora"}) << "nothing is left beside the program";
  bool download_seen = false;
  for (const auto& r : dev_get(*http, *service, "/__dev/requests")) {
    download_seen |= r.at("path") == std::string("/desktop/update-packages/") + VELMORA_NEXT_VERSION;
  }
  EXPECT_TRUE(download_seen);

  ::kill(*agent, SIGTERM);
  EXPECT_TRUE(wait_ended(*agent, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace velmora::program::testing
