#pragma once
// The parts of a Core that the command tests and the commands fuzz target
// build alike: real state stores in `dir` (app version "2.0.4", channel
// "stable"), the keychain over `credentials`, and the engine fixture's engine
// side. The caller adds the platform's parts (autostart, opener, network).
#include <filesystem>
#include <memory>
#include <utility>

#include "core/core.h"
#include "harness/engine_fixture.h"
#include "state/app_info.h"
#include "state/preferences.h"
#include "state/session_keychain.h"

namespace velmora::fakes {

inline core::Core::Parts core_parts(const std::filesystem::path& dir, const EngineFixture& f,
                                    std::shared_ptr<state::session::CredentialBackend> credentials) {
  auto context = std::make_shared<state::app_info::AppContext>();
  context->version = "2.0.4";
  context->data_folder = dir;
  context->channel = "stable";
  core::Core::Parts parts;
  parts.app = context;
  parts.preferences = std::make_shared<state::preferences::PreferencesStore>(dir / "preferences.json");
  parts.keychain = std::make_shared<state::session::KeychainStore>(std::move(credentials));
  parts.kept_session = std::make_shared<state::session::KeptSession>();
  parts.permissions = f.permissions;
  parts.engine = f.engine;
  parts.queue = f.queue;
  parts.uploads = f.uploads;
  parts.events = f.events;
  return parts;
}

}  // namespace velmora::fakes
