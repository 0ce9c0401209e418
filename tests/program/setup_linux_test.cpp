// Set-up in this process, on a fake application handle: what it builds and
// leaves behind for the commands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harness/capture_log.h"
#include "fakes/fakes.h"
#include "harness/temp_dir.h"
#include "program/program.h"
#include "program/queue_open.h"
#include "program/setup.h"
#include "queue/unavailable_queue.h"

namespace velmora::program {
namespace {

namespace fs = std::filesystem;

struct SetupTest : ::testing::Test {
  // First: removed after everything set-up made has stopped writing into it.
  fakes::TempDir temp{"velmora-setup-"};
  fs::path home = temp.path();
  std::shared_ptr<fakes::FakeAppHandle> app = std::make_shared<fakes::FakeAppHandle>();
  app::config::Context context = compiled_context();

  void SetUp() override {
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  }
  fs::path data() const { return home / "data" / "com.velmora.desktop"; }
  util::Result<Wired, std::string> setup() {
    auto wired = setup_app({app, &context, "stable"});
    if (wired) wait_for_launch_sync();
    return wired;
  }
  // Set-up syncs start on login on the process's pool; the entry it writes
  // must be there before the folder goes, or it lands in a folder made anew.
  void wait_for_launch_sync() const {
    const auto entry = home / "config" / "autostart" / "Velmora.desktop";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(entry) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(entry));
  }
};

TEST_F(SetupTest, QueueFolderThatCannotBeMadeLeavesTheStandByQueueAndTrackingRefused) {
  fs::create_directories(data());
  std::ofstream(data() / "queue") << "a file where the queue folder belongs";
  fakes::CaptureLog log;

  auto wired = setup();
  ASSERT_TRUE(wired) << wired.error();

  auto errors = log.find("the capture queue could not be opened; tracking is unavailable");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, diag::Level::Error);
  EXPECT_EQ(fakes::CaptureLog::field(errors[0], "kind"), "io");
  auto core = app->state().get<core::Core>();
  ASSERT_TRUE(core);
  EXPECT_FALSE(core->queue->is_available());
  EXPECT_TRUE(core->queue->checkpoint());

  ASSERT_TRUE(core->set_auth({"token", 4'102'444'800'000, "https://api.example.com/api/v1", "u1", "o1", "d1"}));
  core::StartTrackingRequest request{{"p1", "Project", "t1", std::nullopt, "Task"},
                                     {5, 10, 0, false, false, "1.0.0", "c1"},
                                     core::TrackingConsent{"v1", "2026-01-01T00:00:00Z"}};
  auto started = core->start_tracking(request);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), queue::UnavailableQueue::kMessage);
}

TEST_F(SetupTest, WithoutMainWindowWarnsOnceAndStillManagesAStoppedOnlineCore) {
  fakes::CaptureLog log;
  ASSERT_TRUE(setup());

  EXPECT_EQ(log.find("main window missing at setup").size(), 1u);
  EXPECT_EQ(log.find("app started").size(), 1u);
  auto core = app->state().get<core::Core>();
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->queue->is_available());
  auto snapshot = core->engine->snapshot();
  EXPECT_EQ(snapshot.status, core::TrackerStatus::Stopped);
  {
    std::lock_guard lock(core->engine->mutex);
    EXPECT_TRUE(core->engine->state.online);
  }
  auto status = core->network->status();
  EXPECT_TRUE(status.online);
  EXPECT_FALSE(status.last_online_at);
}

TEST_F(SetupTest, FoldersThatCannotBeResolvedFailBeforeAnythingIsBuilt) {
  setenv("XDG_DATA_HOME", "relative/data", 1);
  const char* saved = std::getenv("HOME");
  std::string home_value = saved ? saved : "";
  unsetenv("HOME");
  auto wired = setup();
  if (saved) setenv("HOME", home_value.c_str(), 1);
  ASSERT_FALSE(wired);
  EXPECT_NE(wired.error().find("XDG_DATA_HOME"), std::string::npos);
  EXPECT_FALSE(app->state().get<core::Core>());
}

// A damaged database is moved aside with its whole folder, once; what is
// opened next is final.
TEST(OpenQueue, DamagedQueueIsMovedAsideOnceAndANewOneOpens) {
  fakes::TempDir temp{"velmora-open-"};
  const fs::path& data = temp.path();
  fs::create_directories(data / "queue");
  std::ofstream(data / "queue" / "queue.sqlite3") << std::string(4096, 'x');
  auto clock = std::make_shared<fakes::FakeClock>(1'700'000'000'123);
  fakes::CaptureLog log;

  auto opened = open_queue(data, clock);

  ASSERT_TRUE(opened.store);
  EXPECT_TRUE(opened.queue->is_available());
  const fs::path aside = data / "queue.broken-1700000000123";
  EXPECT_TRUE(fs::exists(aside / "queue.sqlite3"));
  EXPECT_EQ(fs::file_size(aside / "queue.sqlite3"), 4096u);
  EXPECT_EQ(log.find("the queue database was damaged: moved aside, starting a new queue").size(), 1u);
  EXPECT_TRUE(log.find("the capture queue could not be opened; tracking is unavailable").empty());
}

}  // namespace
}  // namespace velmora::program
