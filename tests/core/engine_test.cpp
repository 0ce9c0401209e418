/*
 * Tests the Engine's status transitions and settings handling on a fixture of fakes. A
 * parameterised table puts the tracker into a starting status and fires one trigger: stop,
 * permission readiness, identity change or settings update. It then checks the resulting status,
 * whether a transition happened (generation bumped, input stopped, wake signalled) and whether one
 * snapshot was emitted. The other tests check what stop keeps and clears, identity clearing,
 * refused and accepted settings, and the key order of the snapshot JSON.
 */
#include "core/engine.h"

#include <gtest/gtest.h>

#include "harness/engine_fixture.h"
#include "util/json.h"

namespace velmora::core {
namespace {

using fakes::EngineFixture;

TrackingTarget sample_target() { return {"p1", "Project", std::string("t1"), std::nullopt, "Task"}; }

// Puts the tracker into a status as a completed start would leave it.
void put_in(EngineFixture& f, TrackerStatus status) {
  std::lock_guard lock(f.engine->mutex);
  auto& st = f.engine->state;
  st.status = status;
  st.identity = Identity{"u1", "o1"};
  st.target = sample_target();
  st.last_capture_at = 500;
  // Only Tracking and Offline get a session, start and next-capture times and active input. Every
  // status gets identity, target and last capture.
  if (status == TrackerStatus::Tracking || status == TrackerStatus::Offline) {
    st.session = TrackingSession{"u1", "o1", sample_target(), std::nullopt, 5};
    st.started_at = 100;
    st.next_capture_at = 200;
    f.input->active = true;
  }
}

// One reading of the engine after a trigger; a fresh fixture starts at generation 0, so 1 means
// exactly one transition.
struct Outcome {
  TrackerStatus status;
  std::uint64_t generation;
  std::size_t events;
  int input_stops;
  bool woken;
};

Outcome outcome(EngineFixture& f) {
  std::lock_guard lock(f.engine->mutex);
  // A zero timeout only checks whether wake was already signalled, without blocking.
  return {f.engine->state.status, f.engine->state.generation, f.events->events().size(), f.input->stops,
          f.engine->wake.wait_for(std::chrono::milliseconds(0))};
}

struct TriggerCase {
  const char* name;
  TrackerStatus from;
  std::function<void(EngineFixture&)> trigger;
  TrackerStatus to;
  bool transition;  // generation, input stop, wake
  bool emits;
};

// Only the minimum version varies between settings triggers; the table's fixture runs as version
// 1.2.3.
TrackerSettings settings_with_minimum(std::string minimum) {
  return TrackerSettings{5, 10, 0, false, false, std::move(minimum), "c1"};
}

class TriggerTableTest : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(TriggerTableTest, ChangesStatusAsTheTableSays) {
  const auto& c = GetParam();
  EngineFixture f("1.2.3");
  put_in(f, c.from);
  c.trigger(f);
  auto o = outcome(f);
  EXPECT_EQ(o.status, c.to);
  // Generation bump, input stop and wake go together. A status change alone, such as leaving
  // BlockedPermissions, does none of them.
  EXPECT_EQ(o.generation, c.transition ? 1u : 0u);
  EXPECT_EQ(o.input_stops, c.transition ? 1 : 0);
  EXPECT_EQ(o.woken, c.transition);
  EXPECT_EQ(o.events, c.emits ? 1u : 0u);
  if (c.emits) {
    auto snap = std::get<TrackerSnapshot>(f.events->events().back());
    EXPECT_EQ(snap.status, c.to);
  }
}

auto stop_with(StopReason r) {
  return [r](EngineFixture& f) { f.engine->stop(r); };
}
auto permissions(bool ready) {
  return [ready](EngineFixture& f) { f.engine->apply_permissions(ready); };
}
auto identity(std::optional<Identity> id) {
  return [id](EngineFixture& f) { f.engine->set_identity(id); };
}
auto settings(std::string minimum) {
  // ASSERT_TRUE here only returns from the lambda; the outer test still runs its checks.
  return [minimum](EngineFixture& f) { ASSERT_TRUE(update_settings(*f.engine, settings_with_minimum(minimum))); };
}

using S = TrackerStatus;
// Stop is a transition in every stop case, even from Stopped. Readiness and identity changes act
// only on a running session, and a cleared identity keeps it. A minimum above 1.2.3 gives
// UpdateRequired from each listed status except UpdateRequired itself, but it is a transition only
// while tracking. The prerelease 1.2.3-beta.1 is met by 1.2.3. The last argument names each case
// after its name field.
INSTANTIATE_TEST_SUITE_P(
    Engine, TriggerTableTest,
    ::testing::Values(
        TriggerCase{"StopUserWhileTracking", S::Tracking, stop_with(StopReason::User), S::Stopped, true, true},
        TriggerCase{"StopUserWhileStopped", S::Stopped, stop_with(StopReason::User), S::Stopped, true, true},
        TriggerCase{"StopUserWhileUpdateRequired", S::UpdateRequired, stop_with(StopReason::User), S::Stopped, true,
                    true},
        TriggerCase{"StopQuitWhileOffline", S::Offline, stop_with(StopReason::Quit), S::Stopped, true, true},
        TriggerCase{"StopUpdateRequired", S::Tracking, stop_with(StopReason::UpdateRequired), S::UpdateRequired, true,
                    true},
        TriggerCase{"NotReadyWhileTracking", S::Tracking, permissions(false), S::BlockedPermissions, true, true},
        TriggerCase{"NotReadyWhileOffline", S::Offline, permissions(false), S::BlockedPermissions, true, true},
        TriggerCase{"NotReadyWhileStopped", S::Stopped, permissions(false), S::Stopped, false, false},
        TriggerCase{"ReadyWhileBlocked", S::BlockedPermissions, permissions(true), S::Stopped, false, true},
        TriggerCase{"ReadyWhileTracking", S::Tracking, permissions(true), S::Tracking, false, false},
        TriggerCase{"OtherUserStopsRun", S::Tracking, identity(Identity{"u2", "o1"}), S::Stopped, true, true},
        TriggerCase{"OtherOrganisationStopsRun", S::Offline, identity(Identity{"u1", "o2"}), S::Stopped, true, true},
        TriggerCase{"SameIdentityKeepsRun", S::Tracking, identity(Identity{"u1", "o1"}), S::Tracking, false, false},
        TriggerCase{"ClearedIdentityKeepsRun", S::Tracking, identity(std::nullopt), S::Tracking, false, false},
        TriggerCase{"TooOldWhileTracking", S::Tracking, settings("1.2.4"), S::UpdateRequired, true, true},
        TriggerCase{"TooOldWhileStopped", S::Stopped, settings("1.2.4"), S::UpdateRequired, false, true},
        TriggerCase{"TooOldWhileBlocked", S::BlockedPermissions, settings("9"), S::UpdateRequired, false, true},
        TriggerCase{"TooOldWhileUpdateRequired", S::UpdateRequired, settings("9"), S::UpdateRequired, false, false},
        TriggerCase{"SatisfiedWhileUpdateRequired", S::UpdateRequired, settings("1.2.3-beta.1"), S::Stopped, false,
                    true},
        TriggerCase{"SatisfiedWhileTracking", S::Tracking, settings("1.2.3"), S::Tracking, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Stop clears the session, both run times and active input, but keeps the target and last capture
// time.
TEST(EngineTest, StopClearsRunTimesButKeepsTargetAndLastCapture) {
  EngineFixture f;
  put_in(f, TrackerStatus::Tracking);
  auto snap = f.engine->stop(StopReason::UpdateRequired);
  EXPECT_EQ(snap.status, TrackerStatus::UpdateRequired);
  EXPECT_EQ(snap.started_at, std::nullopt);
  EXPECT_EQ(snap.next_capture_at, std::nullopt);
  EXPECT_EQ(snap.target, sample_target());
  EXPECT_EQ(snap.last_capture_at, 500);
  std::lock_guard lock(f.engine->mutex);
  EXPECT_FALSE(f.engine->state.session.has_value());
  EXPECT_FALSE(f.input->active);
}

TEST(EngineTest, ClearingIdentityIsStored) {
  EngineFixture f;
  put_in(f, TrackerStatus::Tracking);
  f.engine->set_identity(std::nullopt);
  std::lock_guard lock(f.engine->mutex);
  EXPECT_FALSE(f.engine->state.identity.has_value());
}

TEST(EngineTest, RefusedSettingsChangeNothing) {
  EngineFixture f;
  put_in(f, TrackerStatus::Tracking);
  // Compared with settings_with_minimum, the first two numbers are swapped; the call is refused as
  // InvalidArgument and nothing is stored or emitted.
  auto r = update_settings(*f.engine, TrackerSettings{10, 5, 0, false, false, "1.0.0", "c"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), error::ErrorCode::InvalidArgument);
  std::lock_guard lock(f.engine->mutex);
  EXPECT_FALSE(f.engine->state.settings.has_value());
  EXPECT_EQ(f.engine->state.status, TrackerStatus::Tracking);
  EXPECT_TRUE(f.events->events().empty());
}

// Accepted settings are stored, but the running session keeps its interval and next capture time.
TEST(EngineTest, AcceptedSettingsAreStoredWithoutRedrawing) {
  EngineFixture f;
  put_in(f, TrackerStatus::Tracking);
  auto s = settings_with_minimum("1.0.0");
  ASSERT_TRUE(update_settings(*f.engine, s));
  std::lock_guard lock(f.engine->mutex);
  EXPECT_EQ(f.engine->state.settings, s);
  EXPECT_EQ(f.engine->state.next_capture_at, 200);
  EXPECT_EQ(f.engine->state.session->interval_minutes, 5u);
}

// to_json keeps the declared field order and writes absent fields as null and a negative time as
// is.
TEST(SnapshotTest, JsonKeepsDeclaredKeyOrder) {
  TrackerSnapshot s{TrackerStatus::BlockedPermissions, TrackingTarget{"p", "P", std::nullopt, "mine", "Mine"}, 1,
                    std::nullopt, -5};
  EXPECT_EQ(to_json(s).dump(),
            R"({"state":"blocked-permissions","target":{"projectId":"p","projectName":"P","taskId":null,)"
            R"("customTaskName":"mine","taskLabel":"Mine"},"startedAt":1,"nextCaptureAt":null,"lastCaptureAt":-5})");
  EXPECT_EQ(to_json(TrackerSnapshot{}).dump(),
            R"({"state":"stopped","target":null,"startedAt":null,"nextCaptureAt":null,"lastCaptureAt":null})");
}

}  // namespace
}  // namespace velmora::core
