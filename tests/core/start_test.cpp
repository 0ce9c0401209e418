/*
 * Tests cover start_tracking, which checks a start request against the engine state and opens a
 * run. A parameterised suite walks through the refusals in the order the checks run: identity,
 * already tracking, consent, target, interval, minimum version, permissions, queue and input
 * hooks. Each refusal case states its code, message, resulting status, events, whether the
 * request's settings were stored, and input stops; none may open a run or wake the worker. The
 * plain tests cover a successful start and its first interval draw, offline starts, starts from
 * blocked statuses, clamping of wild draws, and targets at their length limits. EngineFixture
 * supplies the fakes and exposes the engine's mutex and state.
 */
#include "core/start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness/capture_log.h"
#include "harness/engine_fixture.h"

namespace velmora::core {
namespace {

using error::ErrorCode;
using fakes::CaptureLog;
using fakes::EngineFixture;
using sensors::input::InputError;
using S = TrackerStatus;

// These are settings a previous run left behind; a refusal before the settings are stored must
// leave exactly these in place.
const TrackerSettings kPrevious{10, 20, 0, false, false, "1.0.0", "previous"};

// Builds a request that passes every check: a task id with no custom name, interval 5..10,
// threshold 3, a minimum version the fixture's engine meets, and a consent record.
StartTrackingRequest valid_request() {
  return StartTrackingRequest{TrackingTarget{"p1", "Project", std::string("t1"), std::nullopt, "Task"},
                              TrackerSettings{5, 10, 3, true, false, "2.0.0", "c1"},
                              core::TrackingConsent{"v1", "2026-01-01T00:00:00Z"}};
}

// A signed-in, stopped tracker that ran before and kept its last settings.
void sign_in(EngineFixture& f, S status = S::Stopped) {
  std::lock_guard lock(f.engine->mutex);
  f.engine->state.identity = Identity{"u1", "o1"};
  f.engine->state.status = status;
  f.engine->state.settings = kPrevious;
  // A previous capture time is set so that a successful start can be seen to clear it.
  f.engine->state.last_capture_at = 500;
}

// Each case names its arrangement and gives the expected code and message, the status afterwards,
// the number of emitted events, whether request.settings replaced kPrevious, and how many times
// input was stopped.
struct RefusalCase {
  const char* name;
  std::function<void(EngineFixture&, StartTrackingRequest&)> arrange;
  ErrorCode code;
  const char* message;
  S status_after;
  std::size_t events;
  bool settings_stored;
  int input_stops;
};

class StartRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StartRefusalTest, RefusesWithCodeTextAndLeavesTheRunAlone) {
  const auto& c = GetParam();
  EngineFixture f;
  sign_in(f);
  auto request = valid_request();
  c.arrange(f, request);
  // The generation is read before the call; a refusal must leave it unchanged, because raising it
  // would mean a run was opened.
  std::uint64_t generation_before = f.engine->state.generation;
  CaptureLog log;

  auto result = start_tracking(*f.engine, request);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), c.code);
  EXPECT_EQ(result.error().message(), c.message);
  std::lock_guard lock(f.engine->mutex);
  const auto& st = f.engine->state;
  EXPECT_EQ(st.status, c.status_after);
  EXPECT_EQ(st.settings, c.settings_stored ? request.settings : kPrevious);
  EXPECT_EQ(st.generation, generation_before);
  EXPECT_EQ(f.events->events().size(), c.events);
  // Any event that is emitted carries the status the refusal left behind.
  for (const auto& e : f.events->events()) EXPECT_EQ(std::get<TrackerSnapshot>(e).status, c.status_after);
  EXPECT_EQ(f.input->stops, c.input_stops);
  EXPECT_FALSE(f.input->active);
  // A zero-length wait on wake shows the worker was never signalled.
  EXPECT_FALSE(f.engine->wake.wait_for(std::chrono::milliseconds(0)));
  auto refused = log.find("tracking start refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, diag::Level::Warn);
  EXPECT_EQ(refused[0].target, "velmora_desktop_lib::core");
  // The log's code field holds the wire name of the refusal's code, and no "tracking started" line
  // may appear alongside it.
  EXPECT_EQ(CaptureLog::field(refused[0], "code"), error::wire_name(c.code));
  EXPECT_TRUE(log.find("tracking started").empty());
}

// Besides dropping the identity, this also blanks the project, so NotSignedIn winning shows that
// the sign-in check runs before the target checks.
void no_identity(EngineFixture& f, StartTrackingRequest& r) {
  f.engine->state.identity.reset();
  r.target.project_id = "";
}
// Tracking with no consent gives AlreadyTracking, so the status check runs before the consent
// check. Generation 4 must survive the refusal.
void tracking_without_consent(EngineFixture& f, StartTrackingRequest& r) {
  f.engine->state.status = S::Tracking;
  f.engine->state.generation = 4;
  r.consent.reset();
}
// Adapts a change to the request alone into the two-argument arrange signature; input_fails and
// from do the same for the input error and the starting status.
auto edit(std::function<void(StartTrackingRequest&)> change) {
  return [change](EngineFixture&, StartTrackingRequest& r) { change(r); };
}
auto input_fails(InputError error) {
  return [error](EngineFixture& f, StartTrackingRequest&) { f.input->start_error = error; };
}
auto from(S status, std::function<void(EngineFixture&)> more) {
  return [status, more](EngineFixture& f, StartTrackingRequest&) {
    f.engine->state.status = status;
    more(f);
  };
}

const char* const kInterval = "capture interval must satisfy 1 <= min <= max <= 60";

// Reading the cases in order: an empty custom name next to a task id counts as present and breaks
// exclusivity. From the version check onward the new settings are stored even on refusal. A
// blocked status emits one event only when the status actually changes. Input failures stop the
// input once. Only a denied input moves to BlockedPermissions, and a failed hook's own text is
// replaced by a generic message.
INSTANTIATE_TEST_SUITE_P(
    Start, StartRefusalTest,
    ::testing::Values(
        RefusalCase{"NotSignedInBeforeTarget", no_identity, ErrorCode::NotSignedIn, "auth_set first", S::Stopped, 0,
                    false, 0},
        RefusalCase{"AlreadyTrackingBeforeConsent", tracking_without_consent, ErrorCode::AlreadyTracking,
                    "already tracking: stop first", S::Tracking, 0, false, 0},
        RefusalCase{"NoConsent", edit([](auto& r) { r.consent.reset(); }), ErrorCode::ConsentRequired,
                    "no tracking consent record", S::Stopped, 0, false, 0},
        RefusalCase{"ConsentVersionOfBlanks", edit([](auto& r) { r.consent->version = " \t "; }),
                    ErrorCode::ConsentRequired, "no tracking consent record", S::Stopped, 0, false, 0},
        RefusalCase{"ConsentAcceptedAtOfUnicodeBlanks", edit([](auto& r) { r.consent->accepted_at = "\u00A0\u3000"; }),
                    ErrorCode::ConsentRequired, "no tracking consent record", S::Stopped, 0, false, 0},
        RefusalCase{"BlankProject", edit([](auto& r) { r.target.project_id = "  "; }), ErrorCode::InvalidArgument,
                    "target.projectId is required", S::Stopped, 0, false, 0},
        RefusalCase{"BlankTaskId", edit([](auto& r) { r.target.task_id = " "; }), ErrorCode::InvalidArgument,
                    "target.taskId must be null or non-empty", S::Stopped, 0, false, 0},
        RefusalCase{"TaskIdWithEmptyCustomName", edit([](auto& r) { r.target.custom_task_name = ""; }),
                    ErrorCode::InvalidArgument, "target.taskId and target.customTaskName are exclusive", S::Stopped, 0,
                    false, 0},
        RefusalCase{"BlankCustomName",
                    edit([](auto& r) {
                      r.target.task_id.reset();
                      // With the task id removed, the blank custom name is checked on its own.
                      r.target.custom_task_name = "   ";
                    }),
                    ErrorCode::InvalidArgument, "target.customTaskName must be null or non-empty", S::Stopped, 0, false,
                    0},
        RefusalCase{"CustomNameOf1001Chars",
                    edit([](auto& r) {
                      r.target.task_id.reset();
                      // 1000 ASCII characters plus one two-byte character make 1001 characters,
                      // one past the limit, although a byte count would also be over.
                      r.target.custom_task_name = std::string(1000, 'x') + "\xC3\xA9";
                    }),
                    ErrorCode::InvalidArgument, "target.customTaskName is longer than 1000 characters", S::Stopped, 0,
                    false, 0},
        RefusalCase{"MinAboveMax",
                    edit([](auto& r) {
                      // Min 5 above max 3 fails the interval check with the shared message.
                      r.settings.capture_interval_min_minutes = 5;
                      r.settings.capture_interval_max_minutes = 3;
                    }),
                    ErrorCode::InvalidArgument, kInterval, S::Stopped, 0, false, 0},
        RefusalCase{"TooOldFromStopped", edit([](auto& r) { r.settings.min_supported_version = "2.0.5"; }),
                    ErrorCode::UpdateRequired, "this version is older than the organisation's minimum",
                    S::UpdateRequired, 1, true, 0},
        RefusalCase{"TooOldAgainEmitsNothing",
                    [](EngineFixture& f, StartTrackingRequest& r) {
                      f.engine->state.status = S::UpdateRequired;
                      // The status is already UpdateRequired, so the refusal emits no event; "v3"
                      // also shows that a prefixed minimum parses.
                      r.settings.min_supported_version = "v3";
                    },
                    ErrorCode::UpdateRequired, "this version is older than the organisation's minimum",
                    S::UpdateRequired, 0, true, 0},
        RefusalCase{"PermissionsMissing", [](EngineFixture& f, auto&) { f.permissions->ready = false; },
                    ErrorCode::PermissionDenied, "a required OS permission is missing", S::BlockedPermissions, 1, true,
                    0},
        RefusalCase{"PermissionsStillMissing",
                    from(S::BlockedPermissions, [](EngineFixture& f) { f.permissions->ready = false; }),
                    ErrorCode::PermissionDenied, "a required OS permission is missing", S::BlockedPermissions, 0, true,
                    0},
        RefusalCase{"QueueUnavailable", [](EngineFixture& f, auto&) { f.queue->available = false; },
                    ErrorCode::Internal, "the capture queue could not be opened; restart the app", S::Stopped, 0,
                    true, 0},
        RefusalCase{"InputDenied", input_fails(InputError::denied()), ErrorCode::PermissionDenied,
                    "input monitoring permission is missing", S::BlockedPermissions, 1, true, 1},
        RefusalCase{"InputFailedHidesItsText", input_fails(InputError::failed("hook 5 refused")), ErrorCode::Internal,
                    "the input hooks could not start", S::Stopped, 0, true, 1},
        RefusalCase{"InputUnsupported", input_fails(InputError::unsupported()), ErrorCode::Unsupported,
                    "input counts are not supported here", S::Stopped, 0, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The fake draws 7 within 5..10, so the first capture comes 7 × 60,000 = 420,000 ms after now.
// Counts taken before the start are discarded, wake is signalled, the generation goes from 0 to 1,
// and the session copies identity, target, consent and the drawn interval.
TEST(StartTest, OpensARunWithItsFirstInterval) {
  EngineFixture f;
  sign_in(f);
  f.random->values = {7};
  f.input->counts = {12, 4};  // counted before the start: must not reach the first capture
  CaptureLog log;

  auto result = start_tracking(*f.engine, valid_request());

  ASSERT_TRUE(result) << result.error();
  const auto now = f.clock->now_ms();
  // Snapshot fields are status, target, started_at, next_capture_at and a null last_capture_at.
  TrackerSnapshot expected{S::Tracking, valid_request().target, now, now + 7 * 60000, std::nullopt};
  EXPECT_EQ(result.value(), expected);
  // The draw is requested exactly once, with the request's own bounds.
  EXPECT_EQ(f.random->calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 10}}));
  EXPECT_EQ(f.input->take(), (sensors::input::TakenCounts{0, 0}));
  EXPECT_TRUE(f.input->active);
  EXPECT_TRUE(f.engine->wake.wait_for(std::chrono::milliseconds(0)));
  ASSERT_EQ(f.events->events().size(), 1u);
  EXPECT_EQ(std::get<TrackerSnapshot>(f.events->events()[0]), expected);
  {
    std::lock_guard lock(f.engine->mutex);
    const auto& st = f.engine->state;
    EXPECT_EQ(st.generation, 1u);
    ASSERT_TRUE(st.session);
    EXPECT_EQ(st.session->user_id, "u1");
    EXPECT_EQ(st.session->organisation_id, "o1");
    EXPECT_EQ(st.session->target, valid_request().target);
    EXPECT_EQ(st.session->consent, valid_request().consent);
    EXPECT_EQ(st.session->interval_minutes, 7u);
    EXPECT_EQ(st.settings, valid_request().settings);
  }
  auto started = log.find("tracking started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].level, diag::Level::Info);
  EXPECT_EQ(started[0].target, "velmora_diag");
  EXPECT_EQ(CaptureLog::field(started[0], "state"), "Tracking");
  EXPECT_EQ(CaptureLog::field(started[0], "interval_min"), "5");
  EXPECT_EQ(CaptureLog::field(started[0], "interval_max"), "10");
  EXPECT_EQ(CaptureLog::field(started[0], "threshold"), "3");
  // 7 minutes × 60 s gives 420, and the start log reports the bounds and threshold as plain text.
  EXPECT_EQ(CaptureLog::field(started[0], "first_capture_in_s"), "420");
  EXPECT_THAT(log.ring_texts(), ::testing::Contains("diag: core: tracking started"));
  EXPECT_TRUE(log.find("tracking start refused").empty());
}

// With the network down the run still opens, only as Offline. The fixture's default draw gives the
// 5-minute lower bound here.
TEST(StartTest, StartsOfflineWhenTheNetworkIsDown) {
  EngineFixture f;
  sign_in(f);
  f.engine->state.online = false;
  CaptureLog log;
  auto result = start_tracking(*f.engine, valid_request());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, S::Offline);
  EXPECT_TRUE(result->started_at);
  EXPECT_EQ(*result->next_capture_at - *result->started_at, 5 * 60000);
  EXPECT_EQ(CaptureLog::field(log.find("tracking started").at(0), "state"), "Offline");
}

// BlockedPermissions or UpdateRequired does not stop a start once the cause is gone; the start
// reports Tracking and clears the last_capture_at of 500 that sign_in set.
TEST(StartTest, StartsFromABlockedStatusOnceTheCauseIsGone) {
  for (S from : {S::BlockedPermissions, S::UpdateRequired}) {
    EngineFixture f;
    sign_in(f, from);
    auto result = start_tracking(*f.engine, valid_request());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, S::Tracking);
    EXPECT_EQ(result->last_capture_at, std::nullopt);
  }
}

// Equal bounds leave the draw no choice: 7..7 gives exactly 420,000 ms, and the log reports 420 s.
TEST(StartTest, EqualBoundsGiveExactlyThatInterval) {
  EngineFixture f;
  sign_in(f);
  auto request = valid_request();
  request.settings.capture_interval_min_minutes = 7;
  request.settings.capture_interval_max_minutes = 7;
  CaptureLog log;
  auto result = start_tracking(*f.engine, request);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result->next_capture_at - *result->started_at, 420000);
  EXPECT_EQ(CaptureLog::field(log.find("tracking started").at(0), "first_capture_in_s"), "420");
}

// Test runs shorten the interval's minute; the draw is still in minutes.
TEST(StartTest, ShortenedMinuteSchedulesTheFirstCaptureInThoseMinutes) {
  EngineFixture f;
  // A 250 ms minute makes the drawn 7 minutes come out as 1750 ms.
  f.engine->minute_ms = 250;
  sign_in(f);
  auto request = valid_request();
  request.settings.capture_interval_min_minutes = 7;
  request.settings.capture_interval_max_minutes = 7;
  auto result = start_tracking(*f.engine, request);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result->next_capture_at - *result->started_at, 7 * 250);
}

// A source that ignores its bounds, to show the start keeps the draw inside them.
class WildRandom : public RandomSource {
 public:
  // Returns its fixed value whatever bounds it is asked for.
  explicit WildRandom(std::uint32_t value) : value_(value) {}
  std::uint32_t range(std::uint32_t, std::uint32_t) override { return value_; }

 private:
  std::uint32_t value_;
};

// Draws of 0 and 99 clamp to 5 and 10, while 8 passes through unchanged; the session stores the
// clamped minutes, not the raw draw.
TEST(StartTest, ClampsADrawOutsideTheBounds) {
  for (auto [drawn, expected] : {std::pair{0u, 5u}, std::pair{99u, 10u}, std::pair{8u, 8u}}) {
    EngineFixture f;
    // A separate engine is built so the random source can be swapped while every other service
    // comes from the fixture. Because sign_in is not used, the identity is set directly.
    core::Engine engine(core::Engine::Services{"2.0.4", f.clock, std::make_shared<WildRandom>(drawn), f.input, f.idle,
                                               f.window, f.screenshots, f.queue, f.uploads, f.permissions, f.events});
    engine.state.identity = Identity{"u1", "o1"};
    auto result = start_tracking(engine, valid_request());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result->next_capture_at - *result->started_at, static_cast<std::int64_t>(expected) * 60000)
        << "drawn " << drawn;
    EXPECT_EQ(engine.state.session->interval_minutes, expected);
  }
}

// A 1000-character custom name is accepted. Spaces count but are not trimmed, so 998 plus two
// spaces is exactly 1000. A multi-byte character replacing one x still leaves 1000 characters. Ids
// padded with spaces are accepted because only blank ones fail, and a target with neither a task
// id nor a custom name is allowed.
TEST(StartTest, AcceptsTargetsAtTheLimits) {
  auto custom = [](std::string name) {
    return TrackingTarget{"p", "", std::nullopt, std::move(name), ""};
  };
  const TrackingTarget accepted[] = {
      custom(std::string(1000, 'x')),
      custom(" " + std::string(998, 'x') + " "),
      custom(std::string(1000, 'x').replace(0, 1, "\xE2\x82\xAC")),  // counted in characters, not bytes
      TrackingTarget{" p ", "", std::string(" t "), std::nullopt, ""},  // kept untrimmed
      TrackingTarget{"p", "", std::nullopt, std::nullopt, ""},
  };
  for (const auto& target : accepted) {
    // check_target and start_tracking must agree, and the started run echoes the target back
    // unchanged.
    EXPECT_TRUE(check_target(target)) << target.project_id << "/" << target.custom_task_name.value_or("-").size();
    EngineFixture f;
    sign_in(f);
    auto request = valid_request();
    request.target = target;
    auto result = start_tracking(*f.engine, request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->target, target);
  }
}

}  // namespace
}  // namespace velmora::core
