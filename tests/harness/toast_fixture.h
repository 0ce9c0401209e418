/*
 * Builds a Core whose preferences store in a temporary folder may start from the given file text,
 * then installs the notification hook on the engine over the given notifier. capture() fires that
 * hook directly, with no real capture, and set_hidden() turns capture notifications on or off
 * through the normal save path, so a test can check what reaches the notifier under each
 * preference.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/core.h"
#include "harness/engine_fixture.h"
#include "fakes/fake_autostart.h"
#include "harness/temp_dir.h"
#include "shell/notify.h"
#include "state/preferences.h"
#include "util/json.h"

namespace velmora::fakes {

// Core with a preferences file in a temporary folder, its engine's capture hook
// installed over the given notification service.
struct ToastFixture {
  TempDir folder{"velmora-notify-"};
  EngineFixture f;
  std::shared_ptr<state::preferences::PreferencesStore> prefs;
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<core::Core> core;
  std::shared_ptr<shell::notify::Notifier> notifier;

  explicit ToastFixture(std::shared_ptr<shell::notify::Notifier> service,
                        std::optional<std::string> file = std::nullopt)
      : notifier(std::move(service)) {
    // The temporary stream writes and closes by the end of the statement, before the store below
    // is made, so the store reads this text from the start.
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
    // Installed after the Core exists, since the hook is given the Core.
    shell::notify::install(*f.engine, core, notifier);
  }

  void capture(const core::TrackingTarget& t) {
    // Runs the hook under its mutex with an empty CaptureRecord. It dereferences on_capture, so
    // install() must have set it.
    std::lock_guard lock(f.engine->on_capture_mutex);
    (*f.engine->on_capture)(core::CaptureRecord{}, t);
  }
  void set_hidden(bool hidden) {
    state::preferences::PreferencesPatch patch;
    patch.hide_capture_notifications = hidden;
    // ASSERT_TRUE in a void helper returns from set_hidden only; the calling test goes on after
    // the failure is recorded.
    ASSERT_TRUE(state::preferences::save_preferences(*prefs, *autostart, *f.events, patch).ok());
  }
};

}  // namespace velmora::fakes
