/*
 * Builds a Core over the engine fixture's fakes, with three parts of its own: a queue that counts
 * checkpoints, fake autostart and network monitors, and a preferences file in a temporary folder.
 * Its helpers switch preferences to quit on close and set or end the engine's capture flag, which
 * is the state that quitting reads.
 */
#pragma once
// A Core over fakes whose queue counts checkpoints: what quitting touches.
#include <filesystem>
#include <memory>
#include <string>

#include "core/core.h"
#include "harness/engine_fixture.h"
#include "fakes/fake_autostart.h"
#include "harness/temp_dir.h"
#include "state/preferences.h"
#include "util/json.h"

namespace velmora::fakes {

struct CheckpointQueue : FakeCaptureQueue {
  // Counts every call, even a refused one. When refuse is set, the call fails with an Internal
  // error.
  error::BridgeResult<void> checkpoint() override {
    ++checkpoints;
    if (refuse) return error::fail(error::ErrorCode::Internal, "checkpoint failed");
    return {};
  }
  bool refuse = false;
};

struct QuitFixture {
  // Declared first, so it is destroyed last: the folder is removed only after the Core and the
  // preferences store are gone.
  TempDir folder{"velmora-quit-"};
  EngineFixture f;
  // The Core gets this queue, while the engine keeps f.queue from its own construction.
  std::shared_ptr<CheckpointQueue> queue = std::make_shared<CheckpointQueue>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<FakeNetworkMonitor> network = std::make_shared<FakeNetworkMonitor>();
  std::shared_ptr<state::preferences::PreferencesStore> prefs;
  std::shared_ptr<core::Core> core;

  QuitFixture() {
    prefs = std::make_shared<state::preferences::PreferencesStore>(folder / "preferences.json");
    core::Core::Parts parts;
    parts.preferences = prefs;
    parts.autostart = autostart;
    parts.engine = f.engine;
    parts.queue = queue;
    parts.permissions = f.permissions;
    parts.uploads = f.uploads;
    parts.network = network;
    parts.events = f.events;
    // Parts not set here (app, keychain, kept session) keep their defaults, unlike those from
    // core_parts.
    core = std::make_shared<core::Core>(std::move(parts));
  }

  // Closing the window then quits rather than hiding it.
  bool quit_on_close() {
    state::preferences::PreferencesPatch patch;
    patch.minimize_to_tray = false;
    // Saves through the same path the app uses; the result converts to true only when the save
    // succeeded.
    return static_cast<bool>(state::preferences::save_preferences(*prefs, *autostart, *f.events, patch));
  }
  void capture_running(bool running) {
    // Takes the engine's mutex, so the flag changes as a capture thread would change it.
    std::lock_guard lock(f.engine->mutex);
    f.engine->state.capture_running = running;
  }
  void end_capture() {
    capture_running(false);
    // The flag is cleared before the notify, so any waiter on capture_done finds capture stopped
    // when it wakes.
    f.engine->capture_done.notify_all();
  }
};

}  // namespace velmora::fakes
