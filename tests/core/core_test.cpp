/*
 * Tests the Core's auth, permission and start paths against fake services. CoreFixture builds one
 * Engine and one Core over shared fakes and wires the same OrderSink into both. It then points the
 * sink back at the core, so each recorded step shows the event name, the status for snapshots and
 * the user whose auth the core held at that moment. Tests drive Core methods and then check what
 * changed: engine state read under its mutex, the fake network monitor's origins and wakes, the
 * fake upload service's auth history and the global diag state.
 */
#include "core/core.h"

#include <gtest/gtest.h>

#include "diag/ring.h"
#include "harness/capture_log.h"
#include "harness/engine_fixture.h"

namespace velmora::core {
namespace {

using error::ErrorCode;
using fakes::EngineFixture;

// Every case in the first test's table passes with this auth unchanged, and each failing case
// alters a copy of it. The user and organisation parameters let a test cause an identity change.
CoreAuth valid_auth(std::string user = "u1", std::string org = "o1") {
  return CoreAuth{"token-abc", 1'700'000'900'000, "https://api.example.com", std::move(user), std::move(org), "d1"};
}

// Sees every event with the auth the core held when it was sent.
class OrderSink : public core::EventSink {
 public:
  void emit(core::UiEvent event) override {
    std::string step(core::event_name(event));
    if (auto* snap = std::get_if<TrackerSnapshot>(&event)) step += std::string(":") + std::string(status_text(snap->status));
    // core is null until CoreFixture::build sets it, and it is never set in tests that build a
    // Core by hand; the step then reads auth=none.
    auto auth = core ? core->current_auth() : std::nullopt;
    step += auth ? " auth=" + auth->user_id : " auth=none";
    steps.push_back(step);
    events.push_back(std::move(event));
  }
  Core* core = nullptr;
  std::vector<std::string> steps;
  std::vector<core::UiEvent> events;
};

// Members are initialised in declaration order, and the engine's initializer reads f and sink, so
// those must stay declared above it.
struct CoreFixture {
  EngineFixture f;
  std::shared_ptr<fakes::FakeNetworkMonitor> network = std::make_shared<fakes::FakeNetworkMonitor>();
  std::shared_ptr<OrderSink> sink = std::make_shared<OrderSink>();
  // The engine and the core share one sink, as set-up has them.
  std::shared_ptr<Engine> engine = std::make_shared<Engine>(Engine::Services{
      "2.0.4", f.clock, f.random, f.input, f.idle, f.window, f.screenshots, f.queue, f.uploads, f.permissions, sink});
  // A separate handle lets a test swap in another queue and call build again; the engine keeps the
  // f.queue it was constructed with.
  std::shared_ptr<queue::CaptureQueue> queue = f.queue;
  std::unique_ptr<Core> core;

  explicit CoreFixture(std::string channel = "stable") { build(std::move(channel)); }

  // Can be called again: reassigning core destroys the previous Core, and the sink is repointed at
  // the new one built from the current queue and channel.
  void build(std::string channel) {
    Core::Parts parts;
    parts.permissions = f.permissions;
    parts.engine = engine;
    parts.queue = queue;
    parts.uploads = f.uploads;
    parts.network = network;
    parts.events = sink;
    parts.channel = std::move(channel);
    core = std::make_unique<Core>(std::move(parts));
    // Set only after construction, so events emitted from here on are tagged with the core's
    // current auth.
    sink->core = core.get();
  }

  // Writes engine state directly under its mutex so it looks like a running session for this user
  // and organisation, without calling start_tracking.
  void track_as(const std::string& user, const std::string& org) {
    std::lock_guard lock(engine->mutex);
    auto& st = engine->state;
    st.status = TrackerStatus::Tracking;
    st.identity = Identity{user, org};
    st.session = TrackingSession{user, org, TrackingTarget{"p", "P", std::nullopt, std::nullopt, "t"}, std::nullopt, 5};
    st.started_at = 1;
    st.next_capture_at = 2;
  }

  TrackerStatus status() { return engine->snapshot().status; }
  std::optional<Identity> identity() {
    std::lock_guard lock(engine->mutex);
    return engine->state.identity;
  }
};

// Each case gets a fresh fixture and a valid auth, alters one or two fields and calls set_auth.
// Cases that break two fields fix the check order: token before ids, and ids before url, since
// only the earlier message is expected.
TEST(SetAuthTest, ChecksInOrderAndChangesNothingOnFailure) {
  const std::string required = "accessToken is required";
  const std::string ids = "userId, organisationId and deviceId are required";
  const std::string url = "apiBaseUrl must be an https URL (http://localhost only in beta and staging builds)";
  struct Case {
    const char* name;
    const char* channel;
    std::function<void(CoreAuth&)> change;
    std::string error;  // "" succeeds
  };
  const std::vector<Case> cases = {
      {"valid", "stable", [](CoreAuth&) {}, ""},
      {"blank token", "stable", [](CoreAuth& a) { a.access_token = "   "; }, required},
      {"unicode-blank token", "stable", [](CoreAuth& a) { a.access_token = "\u3000\u00a0\t"; }, required},
      {"blank token before empty ids", "stable", [](CoreAuth& a) { a.access_token = ""; a.user_id = ""; }, required},
      {"empty device", "stable", [](CoreAuth& a) { a.device_id = ""; }, ids},
      {"empty organisation", "stable", [](CoreAuth& a) { a.organisation_id = ""; }, ids},
      {"blank device passes", "stable", [](CoreAuth& a) { a.device_id = " "; }, ""},
      {"ids before url", "stable", [](CoreAuth& a) { a.user_id = ""; a.api_base_url = "x"; }, ids},
      {"https with blanks around", "stable", [](CoreAuth& a) { a.api_base_url = "  https://api.example.com/v1 "; }, ""},
      {"upper-case https", "stable", [](CoreAuth& a) { a.api_base_url = "HTTPS://API.EXAMPLE.COM"; }, ""},
      {"http localhost in stable", "stable", [](CoreAuth& a) { a.api_base_url = "http://localhost:8080"; }, url},
      {"http localhost in beta", "beta", [](CoreAuth& a) { a.api_base_url = "http://localhost:8080"; }, ""},
      {"http localhost in staging", "staging", [](CoreAuth& a) { a.api_base_url = "http://localhost:8080"; }, ""},
      {"http 127.0.0.1 any port in staging", "staging", [](CoreAuth& a) { a.api_base_url = "http://127.0.0.1:1/"; }, ""},
      {"http other host in beta", "beta", [](CoreAuth& a) { a.api_base_url = "http://example.com"; }, url},
      {"http localhost lookalike in beta", "beta", [](CoreAuth& a) { a.api_base_url = "http://localhost.evil.com"; }, url},
      {"user info does not make a host", "beta", [](CoreAuth& a) { a.api_base_url = "http://localhost@evil.com"; }, url},
      {"other scheme", "stable", [](CoreAuth& a) { a.api_base_url = "ftp://api.example.com"; }, url},
      {"not a url", "stable", [](CoreAuth& a) { a.api_base_url = "api.example.com"; }, url},
      {"no host", "stable", [](CoreAuth& a) { a.api_base_url = "https://"; }, url},
      {"bad port", "stable", [](CoreAuth& a) { a.api_base_url = "https://a.com:99999"; }, url},
      {"line break inside url", "stable", [](CoreAuth& a) { a.api_base_url = "https://a.com/\r\nx"; }, url},
      {"token with a header break", "stable", [](CoreAuth& a) { a.access_token = "abc\r\nX-Other: 1"; },
       "accessToken must not contain control characters"},
      {"over-long token", "stable", [](CoreAuth& a) { a.access_token = std::string(kMaxAuthTextChars + 1, 'x'); },
       "accessToken is longer than 8192 characters"},
      {"over-long device id", "stable", [](CoreAuth& a) { a.device_id = std::string(kMaxAuthTextChars + 1, 'd'); },
       "deviceId is longer than 8192 characters"},
  };
  for (const auto& c : cases) {
    CoreFixture cf(c.channel);
    // diag state is global and outlives each fixture; without clearing it, an earlier valid case
    // would leave its auth there and the last check below would fail.
    diag::set_auth(std::nullopt);
    auto auth = valid_auth();
    c.change(auth);
    auto result = cf.core->set_auth(auth);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().message());
      EXPECT_EQ(cf.core->current_auth(), auth) << c.name;
      ASSERT_EQ(cf.network->origins.size(), 1u) << c.name;
      EXPECT_EQ(cf.network->origins[0], auth.api_base_url) << c.name << ": the origin is passed untrimmed";
      continue;
    }
    // A refused auth must leave every side effect untouched: stored auth, monitor origin, upload
    // auths, emitted events, engine identity and diag auth.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), error::BridgeError::make(ErrorCode::InvalidArgument, c.error)) << c.name;
    EXPECT_FALSE(cf.core->current_auth()) << c.name;
    EXPECT_TRUE(cf.network->origins.empty()) << c.name;
    EXPECT_TRUE(cf.f.uploads->auths.empty()) << c.name;
    EXPECT_TRUE(cf.sink->steps.empty()) << c.name;
    EXPECT_FALSE(cf.identity()) << c.name;
    EXPECT_FALSE(diag::state().auth()) << c.name;
  }
}

// Switching from u1 to u2 mid-run: the stop snapshot is emitted while u1's auth is still held.
// Then the queue status for u2 follows once the new auth is stored.
TEST(SetAuthTest, AnotherUserStopsTheRunBeforeTheNewAuthIsStored) {
  CoreFixture cf;
  ASSERT_TRUE(cf.core->set_auth(valid_auth("u1")));
  cf.track_as("u1", "o1");
  // Drops the queue step emitted by the first set_auth so only the switch is compared.
  cf.sink->steps.clear();

  ASSERT_TRUE(cf.core->set_auth(valid_auth("u2")));
  EXPECT_EQ(cf.sink->steps,
            (std::vector<std::string>{"velmora://tracker-state:stopped auth=u1", "velmora://queue auth=u2"}));
  EXPECT_EQ(cf.status(), TrackerStatus::Stopped);
  EXPECT_EQ(cf.identity(), (Identity{"u2", "o1"}));
  // One entry per set_auth call; the second carries u2.
  ASSERT_EQ(cf.f.uploads->auths.size(), 2u);
  EXPECT_EQ(cf.f.uploads->auths[1]->user_id, "u2");
  EXPECT_EQ(diag::state().auth(), valid_auth("u2"));
}

// A renewed token for the same user and organisation only re-emits the queue status and keeps
// tracking. Changing the organisation alone stops the run.
TEST(SetAuthTest, SameUserAndOrganisationKeepTheRun) {
  CoreFixture cf;
  cf.track_as("u1", "o1");
  auto renewed = valid_auth("u1");
  renewed.access_token = "token-2";
  ASSERT_TRUE(cf.core->set_auth(renewed));
  EXPECT_EQ(cf.status(), TrackerStatus::Tracking);
  EXPECT_EQ(cf.sink->steps, std::vector<std::string>{"velmora://queue auth=u1"});

  ASSERT_TRUE(cf.core->set_auth(valid_auth("u1", "o2")));
  EXPECT_EQ(cf.status(), TrackerStatus::Stopped) << "another organisation is another run";
}

// Queue status always fails, driving set_auth down its unreadable-queue branch.
class FailingStatusQueue : public fakes::FakeCaptureQueue {
 public:
  error::BridgeResult<core::QueueStatus> queue_status(const std::string&) override {
    return error::fail(ErrorCode::Internal, "the capture queue could not be opened; restart the app");
  }
};

// A queue failure does not fail set_auth and emits no queue event. It produces one warning
// carrying the error code, and no record's message or fields may contain the token text.
TEST(SetAuthTest, UnreadableQueueIsLoggedWithoutTheToken) {
  CoreFixture cf;
  // The queue reaches Core only through Parts at construction, so the core is rebuilt after the
  // swap.
  cf.queue = std::make_shared<FailingStatusQueue>();
  cf.build("stable");
  fakes::CaptureLog log;
  ASSERT_TRUE(cf.core->set_auth(valid_auth()));
  EXPECT_TRUE(cf.sink->steps.empty());
  auto warned = log.find("queue status unavailable after auth_set");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, diag::Level::Warn);
  EXPECT_EQ(warned[0].target, "velmora_desktop_lib::core");
  EXPECT_EQ(fakes::CaptureLog::field(warned[0], "code"), "INTERNAL");
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.message.find("token-abc"), std::string::npos);
    for (const auto& f : r.fields) EXPECT_EQ(diag::field_text(f.value).find("token-abc"), std::string::npos);
  }
}

// With the fixture's fake queue, the one event emitted is a default-constructed QueueStatus.
TEST(SetAuthTest, EmitsTheNewUsersQueueStatus) {
  CoreFixture cf;
  ASSERT_TRUE(cf.core->set_auth(valid_auth()));
  ASSERT_EQ(cf.sink->events.size(), 1u);
  EXPECT_EQ(std::get<core::QueueStatus>(cf.sink->events[0]), core::QueueStatus{});
  EXPECT_GE(cf.f.uploads->auths.size(), 1u);
  EXPECT_EQ(cf.core->current_user_id(), std::optional<std::string>("u1"));
}

// clear_auth drops the stored, upload and diag auth and the engine identity, but tracking
// continues and nothing is emitted.
TEST(ClearAuthTest, ForgetsTheAuthButLeavesTheRun) {
  CoreFixture cf;
  ASSERT_TRUE(cf.core->set_auth(valid_auth()));
  cf.track_as("u1", "o1");
  cf.sink->steps.clear();

  cf.core->clear_auth();
  EXPECT_FALSE(cf.core->current_auth());
  EXPECT_FALSE(cf.core->current_user_id());
  EXPECT_FALSE(diag::state().auth());
  // The upload service receives an explicit nullopt as its latest auth rather than keeping u1's.
  EXPECT_EQ(cf.f.uploads->auths.back(), std::nullopt);
  EXPECT_FALSE(cf.identity());
  EXPECT_EQ(cf.status(), TrackerStatus::Tracking);
  EXPECT_TRUE(cf.sink->steps.empty());
  EXPECT_EQ(cf.network->origins.size(), 1u) << "the monitor keeps its origin";
}

// A ready report moves the engine from BlockedPermissions to Stopped, yet refresh_permissions
// emits no permissions event.
TEST(PermissionRefreshTest, RefreshAppliesReadinessWithoutAnEvent) {
  CoreFixture cf;
  {
    std::lock_guard lock(cf.engine->mutex);
    cf.engine->state.status = TrackerStatus::BlockedPermissions;
  }
  auto report = cf.core->refresh_permissions();
  EXPECT_TRUE(report.ready);
  EXPECT_EQ(cf.status(), TrackerStatus::Stopped);
  for (const auto& e : cf.sink->events) EXPECT_NE(core::event_name(e), "velmora://permissions");

  // The stored report now equals the provider's: a focus sends nothing but still wakes the monitor.
  cf.sink->steps.clear();
  cf.core->refresh_permissions_on_focus();
  EXPECT_TRUE(cf.sink->steps.empty());
  EXPECT_EQ(cf.network->wakes, 1);
}

// The first focus emits a permissions event because no report is stored yet, and a second
// identical one emits nothing. A not-ready report while tracking then moves the status and makes a
// blocked snapshot the last step. Each of the three focus calls wakes the monitor.
TEST(PermissionRefreshTest, FocusSendsOnlyChanges) {
  CoreFixture cf;
  cf.core->refresh_permissions_on_focus();
  EXPECT_EQ(cf.sink->steps, std::vector<std::string>{"velmora://permissions auth=none"});
  cf.core->refresh_permissions_on_focus();
  EXPECT_EQ(cf.sink->steps.size(), 1u);

  cf.track_as("u1", "o1");
  cf.f.permissions->ready = false;
  cf.core->refresh_permissions_on_focus();
  EXPECT_EQ(cf.sink->steps.back(), "velmora://tracker-state:blocked-permissions auth=none");
  EXPECT_EQ(cf.status(), TrackerStatus::BlockedPermissions);
  EXPECT_EQ(cf.network->wakes, 3);
}

// Built by hand with WindowsPermissions, whose request is refused as Unsupported; sink->core is
// never set here.
TEST(PermissionRefreshTest, RefusedRequestChangesNothing) {
  EngineFixture ef;
  auto network = std::make_shared<fakes::FakeNetworkMonitor>();
  auto sink = std::make_shared<OrderSink>();
  Core::Parts parts;
  parts.permissions = std::make_shared<WindowsPermissions>();
  parts.engine = ef.engine;
  parts.queue = ef.queue;
  parts.uploads = ef.uploads;
  parts.network = network;
  parts.events = sink;
  Core core(std::move(parts));

  auto requested = core.request_permission(PermissionKind::Accessibility);
  ASSERT_FALSE(requested);
  EXPECT_EQ(requested.error(), error::BridgeError::make(ErrorCode::Unsupported, "permissions are macOS only"));
  EXPECT_TRUE(sink->steps.empty());
  // Nothing was stored: the first focus still counts as a change.
  core.refresh_permissions_on_focus();
  EXPECT_EQ(sink->steps.size(), 1u);
}

// A granted request emits the report before applying readiness, which lifts BlockedPermissions to
// Stopped.
TEST(PermissionRefreshTest, GrantedRequestIsStoredSentAndApplied) {
  CoreFixture cf;
  {
    std::lock_guard lock(cf.engine->mutex);
    cf.engine->state.status = TrackerStatus::BlockedPermissions;
  }
  auto requested = cf.core->request_permission(PermissionKind::ScreenRecording);
  ASSERT_TRUE(requested);
  EXPECT_EQ(cf.sink->steps.front(), "velmora://permissions auth=none");
  EXPECT_EQ(cf.status(), TrackerStatus::Stopped);
  cf.sink->steps.clear();
  cf.core->refresh_permissions_on_focus();
  EXPECT_TRUE(cf.sink->steps.empty()) << "the granted report was stored";
}

// start_tracking fails with NotSignedIn until auth is set. A second start while running fails with
// AlreadyTracking.
TEST(CoreStartTest, SignedInCoreStartsAndStopsARun) {
  CoreFixture c;
  StartTrackingRequest request{TrackingTarget{"p1", "Project", std::nullopt, std::string("Own task"), "Own task"},
                               TrackerSettings{5, 5, 0, false, false, "1.0.0", "c1"},
                               core::TrackingConsent{"v1", "2026-01-01T00:00:00Z"}};
  EXPECT_EQ(c.core->start_tracking(request).error().code(), error::ErrorCode::NotSignedIn);
  ASSERT_TRUE(c.core->set_auth(CoreAuth{"token", 1, "https://api.example.com", "u1", "o1", "d1"}));
  auto started = c.core->start_tracking(request);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(started->status, TrackerStatus::Tracking);
  // 5 * 60'000 is 300000 ms, five minutes after the fake clock's current time.
  EXPECT_EQ(started->next_capture_at, c.f.clock->now_ms() + 5 * 60'000);
  EXPECT_EQ(c.core->start_tracking(request).error().code(), error::ErrorCode::AlreadyTracking);
}

TEST(ApiSchemeTest, OnlyHttpsOrLocalHttpWhenAllowed) {
  struct Case {
    const char* url;
    bool allowed_local;
    bool allowed;
  };
  // "https:x.example" without slashes still parses and is allowed.
  const Case cases[] = {
      {"https://x.example", false, true},     {"https://x.example:444/a?b#c", false, true},
      {"http://localhost", true, true},       {"http://localhost", false, false},
      {"http://127.0.0.1:9", true, true},     {"http://127.0.0.2", true, false},
      {"http://[::1]:8080", true, false},     {"wss://x.example", true, false},
      {"mailto:someone@x.example", true, false}, {"https:x.example", false, true},
  };
  for (const auto& c : cases) {
    auto url = util::parse_url(c.url);
    // A URL that fails to parse counts as refused through the && short-circuit.
    EXPECT_EQ(url && api_scheme_allowed(*url, c.allowed_local), c.allowed) << c.url;
  }
  // A hand-built URL with a scheme and an empty host is refused even with local allowed.
  util::Url hostless;
  hostless.scheme = "https";
  EXPECT_FALSE(api_scheme_allowed(hostless, true));
}

}  // namespace
}  // namespace velmora::core
