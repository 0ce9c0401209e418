// Set-up in this process, on a fake application handle: what it builds and
// leaves behind for the commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "harness/capture_log.h"
#include "fakes/fakes.h"
#include "harness/temp_dir.h"
#include "program/program.h"
#include "program/queue_open.h"
#include "program/setup.h"
#include "diag/ring.h"
#include "queue/unavailable_queue.h"
#include "queue/uploader.h"
#include "state/app_info.h"
#include "state/preferences.h"

namespace velmora::program {
namespace {

namespace fs = std::filesystem;

// Points XDG_DATA_HOME and XDG_CONFIG_HOME into the temporary folder so set-up writes only there.
// setup() runs set-up on the stable channel and, on success, waits for the start-on-login entry.
struct SetupTest : ::testing::Test {
  // First: removed after everything set-up made has stopped writing into it.
  fakes::TempDir temp{"velmora-setup-"};
  // home reads temp's path, so temp must stay declared above it, because members are initialised
  // in declaration order.
  fs::path home = temp.path();
  std::shared_ptr<fakes::FakeAppHandle> app = std::make_shared<fakes::FakeAppHandle>();
  // setup_app receives this context by address.
  app::config::Context context = compiled_context();

  void SetUp() override {
    // The third argument 1 overwrites any earlier value, so each test starts with these two paths
    // whatever the last test set.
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
    // Set-up writes this entry under XDG_CONFIG_HOME, and the wait below looks for it there.
    const auto entry = home / "config" / "autostart" / "Velmora.desktop";
    // The entry is polled every millisecond for up to ten seconds. An ASSERT inside this helper
    // returns only from the helper, so the caller still goes on and returns the result.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(entry) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(entry));
  }
};

TEST_F(SetupTest, QueueFolderThatCannotBeMadeLeavesTheStandByQueueAndTrackingRefused) {
  fs::create_directories(data());
  // A plain file named queue makes creating the queue folder fail, which set-up reports as an io
  // error rather than failing outright.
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
  // The stand-by queue still answers checkpoint with success; only tracking is refused.
  EXPECT_TRUE(core->queue->checkpoint());

  // With auth in place, the refusal checked below carries the stand-by queue's own message.
  ASSERT_TRUE(core->set_auth({"token", 4'102'444'800'000, "https://api.example.com/api/v1", "u1", "o1", "d1"}));
  core::StartTrackingRequest request{{"p1", "Project", "t1", std::nullopt, "Task"},
                                     {5, 10, 0, false, false, "1.0.0", "c1"},
                                     core::TrackingConsent{"v1", "2026-01-01T00:00:00Z"}};
  auto started = core->start_tracking(request);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), queue::UnavailableQueue::kMessage);
}

// Masking with 07777 keeps the permission bits along with setuid, setgid and sticky. If stat
// fails, a failure is recorded and the zeroed struct gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Screenshots, the queue, the log and the preferences: every folder 0700 and
// every file 0600 under the usual umask, for a new install and for folders
// an earlier version left open to everyone.
TEST_F(SetupTest, EverythingKeptIsTheUsersAlone) {
  // Under umask 022, plain creation gives 0755 folders and 0644 files, so any 0700 or 0600 below
  // comes from set-up itself.
  const mode_t umask_before = ::umask(022);
  for (bool earlier_install : {false, true}) {
    SCOPED_TRACE(earlier_install ? "earlier install" : "new install");
    // This removes the whole temporary folder, so the new-install pass finds nothing and set-up
    // creates every folder again.
    fs::remove_all(home);
    const fs::path config = home / "config" / "com.velmora.desktop";
    if (earlier_install) {
      for (const auto& folder : {data() / "queue" / "images", data() / "logs", config}) {
        fs::create_directories(folder);
      }
      // data() itself is opened to 0755 as well, so set-up must narrow the root and not only the
      // folders it makes.
      for (const auto& folder : {data(), data() / "queue", data() / "queue" / "images", data() / "logs", config}) {
        fs::permissions(folder, fs::perms(0755));
      }
    }
    // Each pass gets a fresh handle, so the core read below comes from this pass's set-up.
    app = std::make_shared<fakes::FakeAppHandle>();
    auto wired = setup();
    ASSERT_TRUE(wired) << wired.error();
    auto core = app->state().get<core::Core>();
    ASSERT_TRUE(core);

    queue::NewCapture capture;
    capture.id = "018f0000-0000-7000-8000-000000000001";
    capture.user_id = "u1";
    capture.organisation_id = "o1";
    capture.project_id = "p1";
    capture.captured_at = 1'700'000'000'000;
    capture.interval_minutes = 5;
    // The capture carries three byte payloads with a webp media type; the walk below expects
    // exactly three .webp files.
    capture.images = {{1, 2}, {3}, {4}, "image/webp", 1};
    auto queued = core->queue->enqueue(capture);
    ASSERT_TRUE(queued) << queued.error().message();
    ASSERT_TRUE(core->queue->checkpoint());
    state::preferences::PreferencesPatch patch;
    patch.minimize_to_tray = false;
    ASSERT_TRUE(state::preferences::save_preferences(*core->preferences, *core->autostart, *core->events, patch));
    ASSERT_TRUE(state::app_info::collect_app_info(*core->app));

    // Each of these must exist, so the mode walk covers the queue, the log, the install id and the
    // preferences.
    for (const auto& file : {data() / "queue" / "queue.sqlite3", data() / "logs" / "velmora.log",
                             data() / "install-id", config / "preferences.json"}) {
      EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
    std::size_t images = 0;
    for (const auto& root : {data(), config}) {
      // The roots are checked on their own because recursive_directory_iterator lists only what is
      // inside them.
      EXPECT_EQ(mode_of(root), 0700u) << root;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const bool folder = entry.is_directory();
        EXPECT_EQ(mode_of(entry.path()), folder ? 0700u : 0600u) << entry.path();
        if (!folder && entry.path().extension() == ".webp") ++images;
      }
    }
    EXPECT_EQ(images, 3u);
  }
  ::umask(umask_before);
}

TEST_F(SetupTest, WithoutMainWindowWarnsOnceAndStillManagesAStoppedOnlineCore) {
  fakes::CaptureLog log;
  ASSERT_TRUE(setup());

  // Each message is counted, so a second warning or a second start also fails.
  EXPECT_EQ(log.find("main window missing at setup").size(), 1u);
  EXPECT_EQ(log.find("app started").size(), 1u);
  // The same message also reaches the diagnostics ring, with its diag: core: prefix.
  EXPECT_THAT(log.ring_texts(), ::testing::Contains("diag: core: app started"));
  auto core = app->state().get<core::Core>();
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->queue->is_available());
  auto snapshot = core->engine->snapshot();
  EXPECT_EQ(snapshot.status, core::TrackerStatus::Stopped);
  {
    // The engine's state is read under its own mutex.
    std::lock_guard lock(core->engine->mutex);
    EXPECT_TRUE(core->engine->state.online);
  }
  // The network starts online but has no last_online_at yet.
  auto status = core->network->status();
  EXPECT_TRUE(status.online);
  EXPECT_FALSE(status.last_online_at);
}

// Beta builds reach real users: only a staging build uploads images and
// reports diagnostics over plain http to localhost. Sign-in takes such an
// API in both pre-release channels.
class SetupChannelTest : public SetupTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SetupChannelTest, PlainHttpToLocalhostOnlyInStagingBuilds) {
  const std::string channel = GetParam();
  auto wired = setup_app({app, &context, channel});
  ASSERT_TRUE(wired) << wired.error();
  wait_for_launch_sync();
  // Only staging allows plain http to localhost, for both the diagnostics state and the uploader.
  const bool allowed = channel == "staging";
  EXPECT_EQ(diag::state().allow_local_http.load(), allowed);
  auto uploader = std::dynamic_pointer_cast<queue::uploader::Uploader>(wired->core->uploads);
  ASSERT_TRUE(uploader);
  EXPECT_EQ(uploader->allows_local_http(), allowed);
  // Sign-in to a localhost http API succeeds on beta and staging and is refused on stable.
  EXPECT_EQ(wired->core->set_auth({"token", 4'102'444'800'000, "http://localhost:4310/api/v1", "u1", "o1", "d1"}).ok(),
            channel != "stable");
}

INSTANTIATE_TEST_SUITE_P(Channels, SetupChannelTest, ::testing::Values("stable", "beta", "staging"));

TEST_F(SetupTest, FoldersThatCannotBeResolvedFailBeforeAnythingIsBuilt) {
  // With a relative XDG_DATA_HOME and no HOME, there is no data folder to fall back on, so set-up
  // must stop and name XDG_DATA_HOME.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  const char* saved = std::getenv("HOME");
  std::string home_value = saved ? saved : "";
  unsetenv("HOME");
  auto wired = setup();
  // HOME is restored before any assertion, so a failure here does not leave the process without it
  // for later tests.
  if (saved) setenv("HOME", home_value.c_str(), 1);
  ASSERT_FALSE(wired);
  EXPECT_NE(wired.error().find("XDG_DATA_HOME"), std::string::npos);
  // Failing before anything is built means no core is stored on the handle.
  EXPECT_FALSE(app->state().get<core::Core>());
}

// A damaged database is moved aside with its whole folder, once; what is
// opened next is final.
TEST(OpenQueue, DamagedQueueIsMovedAsideOnceAndANewOneOpens) {
  // There is no fixture here: open_queue takes the data folder directly, so the XDG variables play
  // no part.
  fakes::TempDir temp{"velmora-open-"};
  const fs::path& data = temp.path();
  fs::create_directories(data / "queue");
  // 4096 bytes of x are not a SQLite database, so opening it counts as damage.
  std::ofstream(data / "queue" / "queue.sqlite3") << std::string(4096, 'x');
  // The clock's millisecond time becomes the suffix of the moved folder, for example
  // queue.broken-1700000000123.
  auto clock = std::make_shared<fakes::FakeClock>(1'700'000'000'123);
  fakes::CaptureLog log;

  auto opened = open_queue(data, clock);

  ASSERT_TRUE(opened.store);
  EXPECT_TRUE(opened.queue->is_available());
  const fs::path aside = data / "queue.broken-1700000000123";
  EXPECT_TRUE(fs::exists(aside / "queue.sqlite3"));
  // The full 4096 bytes show the damaged file was moved whole, not truncated.
  EXPECT_EQ(fs::file_size(aside / "queue.sqlite3"), 4096u);
  EXPECT_EQ(log.find("the queue database was damaged: moved aside, starting a new queue").size(), 1u);
  // Damage that is moved aside is not also reported as an unavailable queue.
  EXPECT_TRUE(log.find("the capture queue could not be opened; tracking is unavailable").empty());
}

}  // namespace
}  // namespace velmora::program
