#include "shell/events.h"

#include <gtest/gtest.h>

#include "harness/capture_log.h"
#include "fakes/fakes.h"
#include "shell/window.h"

namespace velmora::shell {
namespace {

using fakes::FakeAppHandle;
using fakes::FakeWindow;

struct SinkFixture {
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
  std::vector<core::TrackerSnapshot> refreshed;
  AppEventSink sink{app, [this](framework::AppHandle&, const core::TrackerSnapshot& s) { refreshed.push_back(s); }};
};

TEST(AppEventSinkTest, TrackerStatePostsOneTrayRefreshWithItsOwnCopy) {
  SinkFixture f;
  core::TrackerSnapshot snap{core::TrackerStatus::Tracking, std::nullopt, 1, 2, std::nullopt};
  f.sink.emit(snap);
  f.sink.emit(core::QueueStatus{});
  ASSERT_EQ(f.app->posted.size(), 1u);
  snap.status = core::TrackerStatus::Stopped;  // the tracker moves on before the main thread runs
  f.app->run_posted();
  ASSERT_EQ(f.refreshed.size(), 1u);
  EXPECT_EQ(f.refreshed[0].status, core::TrackerStatus::Tracking);
  ASSERT_EQ(f.app->emitted.size(), 2u);
  EXPECT_EQ(f.app->emitted[0].label, "main");
  EXPECT_EQ(f.app->emitted[0].event, "velmora://tracker-state");
  EXPECT_EQ(f.app->emitted[1].payload, R"({"failed":0,"oldestPendingAt":null,"pending":0,"uploading":0})");
}

TEST(AppEventSinkTest, FailuresAreLoggedAndSwallowed) {
  fakes::CaptureLog log;
  SinkFixture f;
  f.app->emit_error = "no such window";
  f.app->post_error = "loop gone";
  f.sink.emit(core::TrackerSnapshot{});
  auto lost = log.find("event not delivered");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].level, diag::Level::Warn);
  EXPECT_EQ(fakes::CaptureLog::field(lost[0], "event"), "velmora://tracker-state");
  EXPECT_EQ(fakes::CaptureLog::field(lost[0], "error"), "no such window");
  ASSERT_EQ(log.find("tray update not posted").size(), 1u);
  EXPECT_EQ(log.find("tray update not posted")[0].level, diag::Level::Debug);
}

TEST(AppEventSinkTest, TextThatIsNotUtf8IsDroppedWithAWarning) {
  fakes::CaptureLog log;
  SinkFixture f;
  f.sink.emit(core::SecondInstance{{"\xff"}});
  EXPECT_TRUE(f.app->emitted.empty());
  EXPECT_EQ(log.find("event payload not serialisable").size(), 1u);
}

TEST(ShowMainWindowTest, StepsStopAtTheFirstFailure) {
  struct Case {
    const char* failing;
    std::string message;
    std::vector<std::string> calls;
  } cases[] = {
      {"", "", {"show", "unminimize", "focus"}},
      {"show", "show: boom", {"show"}},
      {"unminimize", "unminimize: boom", {"show", "unminimize"}},
      {"focus", "focus: boom", {"show", "unminimize", "focus"}},
  };
  for (const auto& c : cases) {
    FakeAppHandle app;
    auto window = std::make_shared<FakeWindow>();
    if (*c.failing) window->failures[c.failing] = "boom";
    app.windows["main"] = window;
    auto r = show_main_window(app);
    EXPECT_EQ(r.ok(), c.message.empty());
    if (!r.ok()) {
      EXPECT_EQ(r.error().code(), error::ErrorCode::Internal);
      EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(window->calls, c.calls);
  }
  FakeAppHandle none;
  EXPECT_EQ(show_main_window(none).error().message(), "main window missing");
}

TEST(SecondInstanceTest, EmitsEvenWithoutAWindow) {
  fakes::CaptureLog log;
  auto app = std::make_shared<FakeAppHandle>();
  on_second_instance(app, {"--flag", "x"}, "/tmp");
  auto warned = log.find("could not focus on second instance");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(fakes::CaptureLog::field(warned[0], "code"), "INTERNAL");
  ASSERT_EQ(app->emitted.size(), 1u);
  EXPECT_EQ(app->emitted[0].event, "velmora://second-instance");
  EXPECT_EQ(app->emitted[0].payload, R"({"args":["--flag","x"]})");
}

}  // namespace
}  // namespace velmora::shell
