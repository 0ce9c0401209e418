#include "shell/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "harness/capture_log.h"
#include "fakes/fakes.h"
#include "harness/quit_fixture.h"

namespace velmora::shell {
namespace {

using fakes::CaptureLog;
using framework::PhysicalSize;

// Reports fixed metrics and records the changes asked of it.
struct FakeMetrics : framework::WindowMetrics {
  double scale = 1.0;
  std::uint32_t work_area = 1040;
  PhysicalSize outer{460, 690}, inner{460, 650};
  std::map<std::string, std::string> failures;  // read or step -> error
  std::vector<std::string> calls;
  double width = 0, height = 0;

  template <class T>
  util::Result<T, std::string> read(const std::string& what, T value) {
    if (failures.count(what)) return util::Err{failures[what]};
    return value;
  }
  util::Result<double, std::string> scale_factor() override { return read("scale", scale); }
  util::Result<std::uint32_t, std::string> work_area_height() override { return read("work_area", work_area); }
  util::Result<PhysicalSize, std::string> outer_size() override { return read("outer", outer); }
  util::Result<PhysicalSize, std::string> inner_size() override { return read("inner", inner); }
  framework::Status set_inner_size(double w, double h) override {
    calls.push_back("resize");
    width = w;
    height = h;
    if (failures.count("resize")) return util::Err{failures["resize"]};
    return {};
  }
  framework::Status center() override {
    calls.push_back("center");
    return {};
  }
};

TEST(Placement, WorkedExamples) {
  struct Case {
    double scale;
    std::uint32_t work_area, outer_h, inner_w, inner_h;
    std::int64_t logged_wa, logged_h, logged_pct;
    std::optional<double> width, height;
  };
  const Case cases[] = {
      {1.0, 1040, 690, 460, 650, 1040, 690, 100, std::nullopt, std::nullopt},
      {1.25, 728, 862, 575, 812, 582, 689, 125, 460, 526.4},
      {2.0, 728, 1380, 920, 1300, 364, 690, 200, 460, 440},  // the 480 floor, not 348
      {1.0, 600, 584, 460, 544, 600, 584, 100, std::nullopt, std::nullopt},  // exactly the allowed height
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    auto plan = plan_placement(c.scale, c.work_area, {0, c.outer_h}, {c.inner_w, c.inner_h});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->work_area_height, c.logged_wa);
    EXPECT_EQ(plan->window_height, c.logged_h);
    EXPECT_EQ(plan->scale_percent, c.logged_pct);
    ASSERT_EQ(plan->new_height.has_value(), c.height.has_value());
    if (c.height) {
      EXPECT_NEAR(*plan->new_width, *c.width, 1e-9);
      EXPECT_NEAR(*plan->new_height, *c.height, 1e-9);
    }
  }
}

TEST(Placement, NoPlanForAScaleThatIsNotPositiveAndFinite) {
  for (double s : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(plan_placement(s, 1040, {460, 690}, {460, 650}));
  }
}

TEST(Placement, ResizesThenCentresAndLogsWhatItSaw) {
  FakeMetrics m;
  m.scale = 1.25;
  m.work_area = 728;
  m.outer = {575, 862};
  m.inner = {575, 812};
  CaptureLog log;
  place_main_window(m);
  EXPECT_EQ(m.calls, (std::vector<std::string>{"resize", "center"}));
  EXPECT_NEAR(m.height, 526.4, 1e-9);
  auto found = log.find("window placement");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].target, "velmora_diag");
  EXPECT_EQ(CaptureLog::field(found[0], "work_area_height"), "582");
  EXPECT_EQ(CaptureLog::field(found[0], "window_height"), "689");
  EXPECT_EQ(CaptureLog::field(found[0], "scale_percent"), "125");
  EXPECT_THAT(log.ring_texts(), ::testing::Contains("diag: shell: window placement"));
}

TEST(Placement, AnyFailureLeavesTheWindowAlone) {
  for (std::string failing : {"scale", "work_area", "outer", "inner", "resize"}) {
    SCOPED_TRACE(failing);
    FakeMetrics m;
    m.scale = 2.0;
    m.work_area = 728;
    m.outer = {920, 1380};
    m.inner = {920, 1300};
    m.failures[failing] = "no";
    CaptureLog log;
    place_main_window(m);
    // A failed resize is not followed by centring; a failed read changes nothing.
    EXPECT_EQ(m.calls, failing == "resize" ? std::vector<std::string>{"resize"} : std::vector<std::string>{});
    EXPECT_EQ(log.find("window placement").size(), failing == "resize" ? 1u : 0u);
  }
}

TEST(MainWindowEvents, CloseIsRefusedAndHidesWhenMinimisingToTray) {
  fakes::QuitFixture q;  // no preferences file: the defaults minimise to the tray
  auto app = std::make_shared<fakes::FakeAppHandle>();
  auto window = std::make_shared<fakes::FakeWindow>();
  app->windows["main"] = window;
  MainWindowContext context{app, q.core};
  framework::WindowEvent close{framework::WindowEventKind::CloseRequested};
  on_main_window_event(context, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_EQ(window->calls, std::vector<std::string>{"hide"});

  window->failures["hide"] = "gone";
  CaptureLog log;
  framework::WindowEvent again{framework::WindowEventKind::CloseRequested};
  on_main_window_event(context, again);
  EXPECT_TRUE(again.close_prevented);
  auto found = log.find("could not hide the window");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(CaptureLog::field(found[0], "code"), "INTERNAL");
  EXPECT_EQ(q.queue->checkpoints, 0);
}

TEST(MainWindowEvents, GainingTheFocusRefreshesPermissionsOnThePool) {
  fakes::QuitFixture q;
  auto app = std::make_shared<fakes::FakeAppHandle>();
  {
    util::BlockingPool pool;
    MainWindowContext context{app, q.core, &pool};
    framework::WindowEvent lost{framework::WindowEventKind::Focused};
    on_main_window_event(context, lost);
    framework::WindowEvent gained{framework::WindowEventKind::Focused, true};
    on_main_window_event(context, gained);
  }  // the pool's end waits for its tasks
  EXPECT_EQ(q.f.permissions->status_calls, 1);
  EXPECT_EQ(q.network->wakes, 1);
}

TEST(MainWindowEvents, SetUpWithoutAMainWindowWarnsAndGoesOn) {
  auto app = std::make_shared<fakes::FakeAppHandle>();
  CaptureLog log;
  setup_main_window(app, nullptr);
  auto found = log.find("main window missing at setup");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].target, "velmora_desktop_lib::shell");
}

}  // namespace
}  // namespace velmora::shell
