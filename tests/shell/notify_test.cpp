#include "shell/notify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/core.h"
#include "harness/capture_log.h"
#include "harness/engine_fixture.h"
#include "fakes/fake_autostart.h"
#include "fakes/fake_notifier.h"
#include "harness/toast_fixture.h"
#include "shell/tracking_target.h"
#include "state/preferences.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace velmora::shell::notify {
namespace {

using fakes::CaptureLog;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CaptureBody, ProjectAndTask) {
  struct Case {
    std::string project, task, body;
  } cases[] = {
      {"Website", "Landing page", "Website \u00b7 Landing page"},
      {"Website", " \t ", "Website"},
      {"Website", "", "Website"},
      {"Website", "  Landing  ", "Website \u00b7   Landing  "},
      {repeat("abcdefghij", 13), "Task", repeat("abcdefghij", 12)},
      {repeat("\u6f22", 200), "", repeat("\u6f22", 120)},
      {repeat("\u6f22", 100), repeat("\u5b57", 100), repeat("\u6f22", 100) + " \u00b7 " + repeat("\u5b57", 17)},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_body(sample_target(c.project, c.task)), c.body) << c.project;
}

// The hook over a fake notification service.
struct FakeToast : fakes::ToastFixture {
  std::shared_ptr<fakes::FakeNotifier> fake;
  explicit FakeToast(std::optional<std::string> file = std::nullopt,
                     std::shared_ptr<fakes::FakeNotifier> n = std::make_shared<fakes::FakeNotifier>())
      : ToastFixture(n, std::move(file)), fake(n) {}
};

TEST(CaptureToast, ShowsTitleAndBody) {
  for (std::optional<std::string> file : {std::optional<std::string>{}, std::optional<std::string>{"{not json"}}) {
    FakeToast t(file);
    CaptureLog log;
    t.capture(sample_target("Website", "Landing page"));
    ASSERT_EQ(t.fake->shown.size(), 1u);
    EXPECT_EQ(t.fake->shown[0].first, "Screenshot taken");
    EXPECT_EQ(t.fake->shown[0].second, "Website \u00b7 Landing page");
  }
}

TEST(CaptureToast, HiddenByPreferenceUntilSwitchedOff) {
  FakeToast t(R"({"hideCaptureNotifications": true})");
  CaptureLog log;
  t.capture(sample_target("Website", "Landing page"));
  EXPECT_TRUE(t.fake->shown.empty());
  EXPECT_TRUE(log.find("capture toast not shown").empty());
  t.set_hidden(false);
  t.capture(sample_target("Website", "Landing page"));
  EXPECT_EQ(t.fake->shown.size(), 1u);
  t.set_hidden(true);
  t.capture(sample_target("Website", "Landing page"));
  EXPECT_EQ(t.fake->shown.size(), 1u);
}

TEST(CaptureToast, FailureIsOneDebugRecordPerCapture) {
  FakeToast t;
  t.fake->failure = "no notification server";
  CaptureLog log;
  t.capture(sample_target("Website", "Landing page"));
  t.capture(sample_target("Website", "Landing page"));
  auto records = log.find("capture toast not shown");
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, diag::Level::Debug);
    EXPECT_EQ(r.target, "velmora_desktop_lib::shell::notify");
    EXPECT_EQ(CaptureLog::field(r, "error"), "no notification server");
  }
}

TEST(CaptureToast, NothingOnceCoreIsGone) {
  FakeToast t;
  ToastState state{t.core, t.notifier};
  t.core.reset();
  CaptureLog log;
  show_capture_toast(state, core::CaptureRecord{}, sample_target("Website", "x"));
  EXPECT_TRUE(t.fake->shown.empty());
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
}  // namespace velmora::shell::notify
