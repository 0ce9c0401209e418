// The agent as a user starts it, each run in a home of its own on the test's
// X server and private session bus (with-desktop.sh).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "harness/temp_dir.h"
#include "program/agent_process.h"
#include "program/garbage_queue.h"
#include "program/x_windows.h"

namespace velmora::program::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStarted = "app started";
constexpr std::string_view kCouldNotStart = "the app could not start";

struct AgentTest : ::testing::Test {
  fakes::TempDir temp{"velmora-agent-"};
  fs::path home = temp.path();
  std::map<std::string, std::optional<std::string>> env;

  void SetUp() override {
    if (!std::getenv("VELMORA_DESKTOP_SESSION")) GTEST_SKIP() << "runs under tests/program/with-desktop.sh";
    env = {{"HOME", home.string()},
           {"XDG_DATA_HOME", (home / "data").string()},
           {"XDG_CONFIG_HOME", (home / "config").string()},
           {"XDG_CACHE_HOME", (home / "cache").string()},
           {"NO_COLOR", "1"},
           {"VELMORA_LOG", "warn,velmora_desktop_lib=info,velmora_diag=info,velmora_desktop_lib::core=debug"}};
  }
  fs::path data() const { return home / "data" / "com.velmora.desktop"; }
  std::unique_ptr<Agent> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{VELMORA_AGENT};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Agent>(argv, env, home.string());
  }
  // Ends a running agent the way a session does, and checks it went cleanly.
  static void terminate(Agent& agent) {
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait_exit(), 0) << agent.output();
  }
};

TEST_F(AgentTest, GoodStartLogsAppStartedOnceAndShowsTheWindow) {
  XWindows x;
  ASSERT_TRUE(x.ok());
  auto agent = start();
  ASSERT_TRUE(agent->wait_for(kStarted)) << agent->output();
  EXPECT_TRUE(x.wait_shown(agent->pid(), true)) << agent->output();
  terminate(*agent);
  EXPECT_EQ(agent->count(kStarted), 1) << agent->output();
  EXPECT_EQ(agent->count("ERROR"), 0) << agent->output();
  EXPECT_TRUE(fs::exists(data() / "logs" / "velmora.log"));
}

TEST_F(AgentTest, SignalsEndTheAgentWithCodeZeroAfterExactlyOneQuitPreparation) {
  auto agent = start();
  ASSERT_TRUE(agent->wait_for(kStarted)) << agent->output();
  // Signals are handled by the run loop, which starts only once set-up has returned.
  agent->signal(SIGTERM);
  agent->signal(SIGHUP);
  agent->signal(SIGINT);
  EXPECT_EQ(agent->wait_exit(), 0) << agent->output();
  EXPECT_EQ(agent->count("preparing to quit"), 1) << agent->output();
}

TEST_F(AgentTest, UnusableFoldersEndWithCodeOneAndOneError) {
  env["HOME"] = std::nullopt;
  env["XDG_DATA_HOME"] = "relative/data";
  auto agent = start();
  EXPECT_EQ(agent->wait_exit(), 1) << agent->output();
  EXPECT_EQ(agent->count("ERROR"), 1) << agent->output();
  EXPECT_EQ(agent->count(kCouldNotStart), 1) << agent->output();
  EXPECT_EQ(agent->count(kStarted), 0) << agent->output();
}

TEST_F(AgentTest, ContextThatCannotBeBuiltEndsWithCode101AndNoLog) {
  Agent agent({"/proc/self/exe", "--fail-context"}, env, home.string());
  EXPECT_EQ(agent.wait_exit(), 101) << agent.output();
  EXPECT_EQ(agent.count("failed to create the generated framework context"), 1) << agent.output();
  EXPECT_EQ(agent.count("ERROR"), 0) << agent.output();
  EXPECT_FALSE(fs::exists(home / "data")) << "nothing may be written";
}

TEST_F(AgentTest, GarbageQueueIsMovedAsideOnceAndANewQueueWorks) {
  write_garbage_queue(data());
  auto agent = start();
  ASSERT_TRUE(agent->wait_for(kStarted)) << agent->output();
  terminate(*agent);
  expect_garbage_moved_aside(data());
  EXPECT_EQ(agent->count("moved aside, starting a new queue"), 1) << agent->output();
  EXPECT_EQ(agent->count("ERROR"), 0) << agent->output();
}

TEST_F(AgentTest, QueueFolderThatCannotBeWrittenLogsKindIoAndRunsOn) {
  fs::create_directories(data());
  std::ofstream(data() / "queue") << "a file where the queue folder belongs";
  auto agent = start();
  ASSERT_TRUE(agent->wait_for("the capture queue could not be opened; tracking is unavailable")) << agent->output();
  terminate(*agent);
  EXPECT_EQ(agent->count("kind=\"io\""), 1) << agent->output();
  EXPECT_EQ(agent->count("ERROR"), 1) << agent->output();
}

TEST_F(AgentTest, SecondLaunchHandsOverAndTheFirstShowsItsWindow) {
  XWindows x;
  ASSERT_TRUE(x.ok());
  auto first = start();
  ASSERT_TRUE(first->wait_for(kStarted)) << first->output();
  ASSERT_TRUE(x.wait_shown(first->pid(), true));
  // Options this build refuses are the running program's to weigh: the second start still hands over.
  const std::vector<std::string> launches[] = {{"--from-test"}, {"--automation", "--capture-minute-ms=5"}};
  for (const auto& args : launches) {
    // Closing keeps the agent in the tray (the default): the window hides.
    x.request_close(*x.window_of(first->pid(), true));
    ASSERT_TRUE(x.wait_shown(first->pid(), false)) << first->output();

    auto second = start(args);
    EXPECT_EQ(second->wait_exit(), 0) << second->output();
    EXPECT_EQ(second->count(kStarted), 0) << second->output();
    EXPECT_EQ(second->count(kCouldNotStart), 0) << second->output();
    EXPECT_TRUE(x.wait_shown(first->pid(), true)) << first->output();
  }
  terminate(*first);
  EXPECT_EQ(first->count(kStarted), 1);
}

}  // namespace
}  // namespace velmora::program::testing
