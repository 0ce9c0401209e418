/*
 * Runs the tracker's state machine, changing it only with engine.mutex held. A run is active in
 * Tracking or Offline. transition ends or blocks a run: it bumps the generation, drops the session
 * and its timings, stops input counting, emits the new snapshot and notifies wake. Identity,
 * permission, network and settings changes each decide here whether to call transition or only
 * change the status and publish. Events are emitted while the mutex is held.
 */
#include "core/engine.h"

#include "core/settings.h"

namespace velmora::core {

TrackerSnapshot TrackerState::snapshot() const {
  return TrackerSnapshot{status, target, started_at, next_capture_at, last_capture_at};
}

Engine::Engine(Services s)
    : app_version(std::move(s.app_version)),
      clock(std::move(s.clock)),
      random(std::move(s.random)),
      input(std::move(s.input)),
      idle(std::move(s.idle)),
      window(std::move(s.window)),
      screenshots(std::move(s.screenshots)),
      queue(std::move(s.queue)),
      uploads(std::move(s.uploads)),
      permissions(std::move(s.permissions)),
      events(std::move(s.events)) {}

TrackerSnapshot Engine::snapshot() {
  std::lock_guard lock(mutex);
  return state.snapshot();
}

void Engine::transition(TrackerState& locked, TrackerStatus status) {
  locked.generation += 1;
  locked.session.reset();
  locked.status = status;
  locked.started_at.reset();
  locked.next_capture_at.reset();
  // The target and the last capture time stay: a stopped tracker still shows them.
  input->stop();
  publish(locked);
  wake.notify();
}

void Engine::publish(const TrackerState& locked) {
  events->emit(core::UiEvent{locked.snapshot()});
}

TrackerSnapshot Engine::stop(StopReason reason) {
  std::lock_guard lock(mutex);
  // Every stop goes through transition, even when nothing runs, so a repeated stop still bumps the
  // generation and emits an event.
  transition(state, reason == StopReason::UpdateRequired ? TrackerStatus::UpdateRequired : TrackerStatus::Stopped);
  return state.snapshot();
}

void Engine::set_identity(std::optional<Identity> identity) {
  std::lock_guard lock(mutex);
  bool running = state.status == TrackerStatus::Tracking || state.status == TrackerStatus::Offline;
  // A run stops only when the new identity differs from the run's session in user or organisation:
  // a session of u1/o1 given u1/o2 stops, while u1/o1 again goes on.
  if (identity && state.session && running &&
      (state.session->user_id != identity->user_id ||
       state.session->organisation_id != identity->organisation_id)) {
    transition(state, TrackerStatus::Stopped);
  }
  // Clearing the identity leaves a run alone; only the next start needs one.
  state.identity = std::move(identity);
}

void Engine::apply_permissions(bool ready) {
  std::lock_guard lock(mutex);
  // Regaining permissions moves a blocked tracker to Stopped, not back to tracking; losing them
  // blocks only an active run, and any other status is left as it is.
  if (ready && state.status == TrackerStatus::BlockedPermissions) {
    state.status = TrackerStatus::Stopped;
    publish(state);
  } else if (!ready && (state.status == TrackerStatus::Tracking || state.status == TrackerStatus::Offline)) {
    transition(state, TrackerStatus::BlockedPermissions);
  }
}

void Engine::set_online(bool online) {
  {
    std::lock_guard lock(mutex);
    if (state.online == online) return;
    state.online = online;
    auto wanted = online ? TrackerStatus::Tracking : TrackerStatus::Offline;
    bool running = state.status == TrackerStatus::Tracking || state.status == TrackerStatus::Offline;
    // The online flag is always recorded, but only an active run changes status. It does so
    // without transition, so the run and its timings continue.
    if (running && state.status != wanted) {
      state.status = wanted;
      publish(state);
    }
  }
  // After the mutex: waking the uploader needs nothing of the tracker state.
  if (online) uploads->wake();
}

error::BridgeResult<TrackerSnapshot> update_settings(Engine& engine, const TrackerSettings& settings) {
  // Invalid org settings return before the lock and change nothing; valid ones are stored below
  // even when the version is too old.
  if (auto checked = check_org_settings(settings); !checked) return util::Err{std::move(checked).error()};
  std::lock_guard lock(engine.mutex);
  auto& st = engine.state;
  bool ok = version_at_least(engine.app_version, settings.min_supported_version);
  st.settings = settings;
  if (!ok) {
    switch (st.status) {
      case TrackerStatus::Tracking:
      case TrackerStatus::Offline:
        engine.transition(st, TrackerStatus::UpdateRequired);
        break;
      case TrackerStatus::Stopped:
      case TrackerStatus::BlockedPermissions:
        st.status = TrackerStatus::UpdateRequired;
        engine.publish(st);
        break;
      case TrackerStatus::UpdateRequired:
        break;
    }
  } else if (st.status == TrackerStatus::UpdateRequired) {
    st.status = TrackerStatus::Stopped;
    engine.publish(st);
  }
  return st.snapshot();
}

}  // namespace velmora::core
