#include "shell/notify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/core.h"
#include "fakes/capture_log.h"
#include "fakes/engine_fixture.h"
#include "fakes/fake_autostart.h"
#include "fakes/fake_notifier.h"
#include "state/preferences.h"
#include "util/fs.h"
#include "util/text.h"

namespace velmora::shell::notify {
namespace {

using fakes::CaptureLog;

core::TrackingTarget target(std::string project, std::string task) {
  return core::TrackingTarget{"p1", std::move(project), std::nullopt, std::nullopt, std::move(task)};
}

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
  for (const auto& c : cases) EXPECT_EQ(capture_body(target(c.project, c.task)), c.body) << c.project;
}

// Core with a preferences file in a temporary folder and a fake notification service.
struct ToastFixture {
  fakes::EngineFixture f;
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("velmora-notify-" + std::to_string(util::current_pid()));
  std::shared_ptr<state::preferences::PreferencesStore> prefs;
  std::shared_ptr<fakes::FakeAutostart> autostart = std::make_shared<fakes::FakeAutostart>();
  std::shared_ptr<core::Core> core;
  std::shared_ptr<fakes::FakeNotifier> notifier = std::make_shared<fakes::FakeNotifier>();

  explicit ToastFixture(std::optional<std::string> file = std::nullopt) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (file) std::ofstream(folder / "preferences.json") << *file;
    prefs = std::make_shared<state::preferences::PreferencesStore>(folder / "preferences.json");
    core::Core::Parts parts;
    parts.preferences = prefs;
    parts.autostart = autostart;
    parts.engine = f.engine;
    parts.queue = f.queue;
    parts.permissions = f.permissions;
    parts.uploads = f.uploads;
    parts.events = f.events;
    core = std::make_shared<core::Core>(std::move(parts));
    install(*f.engine, core, notifier);
  }
  ~ToastFixture() { std::filesystem::remove_all(folder); }

  void capture(const core::TrackingTarget& t) {
    std::lock_guard lock(f.engine->on_capture_mutex);
    (*f.engine->on_capture)(queue::CaptureRecord{}, t);
  }
  void set_hidden(bool hidden) {
    state::preferences::PreferencesPatch patch;
    patch.hide_capture_notifications = hidden;
    ASSERT_TRUE(state::preferences::save_preferences(*prefs, *autostart, *f.events, patch).ok());
  }
};

TEST(CaptureToast, ShowsTitleAndBody) {
  for (std::optional<std::string> file : {std::optional<std::string>{}, std::optional<std::string>{"{not json"}}) {
    ToastFixture t(file);
    CaptureLog log;
    t.capture(target("Website", "Landing page"));
    ASSERT_EQ(t.notifier->shown.size(), 1u);
    EXPECT_EQ(t.notifier->shown[0].first, "Screenshot taken");
    EXPECT_EQ(t.notifier->shown[0].second, "Website \u00b7 Landing page");
  }
}

TEST(CaptureToast, HiddenByPreferenceUntilSwitchedOff) {
  ToastFixture t(R"({"hideCaptureNotifications": true})");
  CaptureLog log;
  t.capture(target("Website", "Landing page"));
  EXPECT_TRUE(t.notifier->shown.empty());
  EXPECT_TRUE(log.find("capture toast not shown").empty());
  t.set_hidden(false);
  t.capture(target("Website", "Landing page"));
  EXPECT_EQ(t.notifier->shown.size(), 1u);
  t.set_hidden(true);
  t.capture(target("Website", "Landing page"));
  EXPECT_EQ(t.notifier->shown.size(), 1u);
}

TEST(CaptureToast, FailureIsOneDebugRecordPerCapture) {
  ToastFixture t;
  t.notifier->failure = "no notification server";
  CaptureLog log;
  t.capture(target("Website", "Landing page"));
  t.capture(target("Website", "Landing page"));
  auto records = log.find("capture toast not shown");
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, diag::Level::Debug);
    EXPECT_EQ(r.target, "velmora_desktop_lib::shell::notify");
    EXPECT_EQ(CaptureLog::field(r, "error"), "no notification server");
  }
}

TEST(CaptureToast, NothingOnceCoreIsGone) {
  ToastFixture t;
  ToastState state{t.core, t.notifier};
  t.core.reset();
  CaptureLog log;
  show_capture_toast(state, queue::CaptureRecord{}, target("Website", "x"));
  EXPECT_TRUE(t.notifier->shown.empty());
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
}  // namespace velmora::shell::notify
