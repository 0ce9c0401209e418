// What each command does and answers, signed in and signed out.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "queue/store.h"
#include "core/events.h"
#include "util/json.h"

namespace velmora::commands::testing {
namespace {

// The snapshot of a tracker that has not started: every field but the state is null. Several tests
// compare a whole answer against it, so any new snapshot field has to be added here too.
const std::string kStopped =
    R"(ok {"state":"stopped","target":null,"startedAt":null,"nextCaptureAt":null,"lastCaptureAt":null})";
// A query that decodes in object form. It is used where only the sign-in check or the queue's own
// failure should decide the answer.
const std::string kQuery = R"({"query":{"projectId":"p1","since":0,"limit":10}})";

// The fake queue is set to fail. If any of the three commands reached it, the answer would be
// INTERNAL instead of the empty defaults. The empty asked log confirms that no call went through.
// Signed out, an image request answers NOT_FOUND, the same answer as for a capture that does not
// exist.
TEST(QueueCommandsTest, SignedOutAnswersWithoutAskingTheQueue) {
  CommandFixture fx;
  fx.queue->fails = error::BridgeError::make(error::ErrorCode::Internal,
                                             "the capture queue could not be opened; restart the app");
  EXPECT_EQ(fx.call("queue_status"), R"(ok {"pending":0,"uploading":0,"failed":0,"oldestPendingAt":null})");
  EXPECT_EQ(fx.call("captures_recent", kQuery), "ok []");
  EXPECT_EQ(fx.call("capture_image", R"({"id":"c1"})"), failed("NOT_FOUND", "capture not in the queue"));
  EXPECT_TRUE(fx.queue->asked.empty());
}

TEST(QueueCommandsTest, SignedInAsksForTheUsersCapturesAndPassesErrorsOn) {
  CommandFixture fx;
  fx.sign_in("u7");
  fx.queue->asked.clear();  // signing in reads the status for its event
  fx.queue->status = core::QueueStatus{3, 1, 2, 1'700'000'000'000};
  EXPECT_EQ(fx.call("queue_status"), R"(ok {"pending":3,"uploading":1,"failed":2,"oldestPendingAt":1700000000000})");
  // The array form decodes by position: projectId, taskId, a third string, then two integers. Its
  // null taskId becomes an empty optional, as the last_query check below confirms.
  EXPECT_EQ(fx.call("captures_recent", R"({"query":["p1",null,"mine",5,10]})"), "ok []");
  // An empty id is not refused before the queue. It reaches the queue, as the trailing space in
  // the "image u7 " log entry shows, and the fake's image comes back.
  EXPECT_EQ(fx.call("capture_image", R"({"id":""})"), R"(ok "data:image/webp;base64,AAAA")");
  // Each queue call is logged as the operation followed by the signed-in user id. The user scoping
  // therefore comes from the session, not from the arguments, which carry no user.
  EXPECT_EQ(fx.queue->asked, (std::vector<std::string>{"status u7", "recent u7", "image u7 "}));
  EXPECT_EQ(fx.queue->last_query, (queue::RecentCapturesQuery{"p1", std::nullopt, "mine", 5, 10}));

  // Once signed in, a queue failure is passed on unchanged. The code and the message match what
  // the fake returned, for each of the three commands.
  fx.queue->fails = error::BridgeError::make(error::ErrorCode::Internal,
                                             "the capture queue could not be opened; restart the app");
  const auto down = failed("INTERNAL", "the capture queue could not be opened; restart the app");
  EXPECT_EQ(fx.call("queue_status"), down);
  EXPECT_EQ(fx.call("captures_recent", kQuery), down);
  EXPECT_EQ(fx.call("capture_image", R"({"id":"c1"})"), down);
}

// One capture owned by u1 is written to a real on-disk store. Listing and image reads then go
// through real filtering instead of the fake's fixed answers.
TEST(QueueCommandsTest, ListsAndShowsOnlyTheSignedInUsersCapturesFromARealQueue) {
  CommandFixture fx;
  auto store = queue::store::open(fx.dir / "queue", fx.f.clock);
  ASSERT_TRUE(store) << store.error().display();
  queue::NewCapture c;
  c.id = "c1";
  c.user_id = "u1";
  c.organisation_id = "o1";
  c.project_id = "p1";
  c.task_id = "t1";
  c.captured_at = 1'700'000'000'000;
  c.interval_minutes = 5;
  c.window_title = "Report";
  c.app_name = "Writer";
  c.images.original = {'o', 'k'};
  c.images.thumb = {'t'};
  c.images.tooltip = {'p'};
  c.images.content_type = "image/webp";
  c.images.monitor_count = 1;
  ASSERT_TRUE((*store)->enqueue(c));
  fx.queue_override = *store;
  // The override is set before build, so the rebuilt commands see the real store instead of the
  // fake queue.
  fx.build();

  const std::string query = R"({"query":{"projectId":"p1","taskId":"t1","since":0,"limit":10}})";
  fx.sign_in("u1");
  const auto list = fx.call("captures_recent", query);
  // Only the opening of the list is pinned: an array whose first record has the id c1. The
  // remaining fields of the record are not checked here.
  ASSERT_TRUE(starts_with(list, R"(ok [{"id":"c1","u)")) << list;
  // The image answer is a data URL that begins with the content type stored with the capture.
  EXPECT_EQ(fx.call("capture_image", R"({"id":"c1"})"), R"(ok "data:image/webp;base64,b2s=")");

  // Signing in as u2 switches the user with no sign-out in between. The same stored capture then
  // lists as empty, and its image answers NOT_FOUND. Another user's capture gets exactly the
  // answer of a missing one.
  fx.sign_in("u2");
  EXPECT_EQ(fx.call("captures_recent", query), "ok []");
  EXPECT_EQ(fx.call("capture_image", R"({"id":"c1"})"), failed("NOT_FOUND", "capture not in the queue"));
}

// The default fake reports online with no lastOnlineAt. Changing the fake's current value changes
// the next answer, so each call reads the monitor again.
TEST(QueueCommandsTest, NetworkStatusIsTheMonitorsCurrentStatus) {
  CommandFixture fx;
  EXPECT_EQ(fx.call("network_status"), R"(ok {"online":true,"lastOnlineAt":null})");
  fx.network->current = core::NetworkStatus{false, 1'700'000'000'123};
  EXPECT_EQ(fx.call("network_status"), R"(ok {"online":false,"lastOnlineAt":1700000000123})");
}

// The Windows provider has no items and is ready. Requests and opening settings are refused as
// UNSUPPORTED, whether the kind is given as text or as a one-key map.
TEST(PermissionCommandsTest, WindowsReportIsReadyAndAskingIsUnsupported) {
  CommandFixture fx;
  fx.permissions = std::make_shared<core::WindowsPermissions>();
  fx.build();
  EXPECT_EQ(fx.call("permissions_get"),
            R"(ok {"platform":"WINDOWS","displayServer":null,"items":[],"limitations":[],"ready":true,"restartRequired":false})");
  const auto unsupported = failed("UNSUPPORTED", "permissions are macOS only");
  EXPECT_EQ(fx.call("permissions_request", R"({"kind":"accessibility"})"), unsupported);
  EXPECT_EQ(fx.call("permissions_request", R"({"kind":{"screen-recording":null}})"), unsupported);
  EXPECT_EQ(fx.call("permissions_open_settings", R"({"kind":"input-monitoring"})"), unsupported);
  // Neither refused call may emit a permissions event. The loop fails on any recorded event with
  // that name.
  for (const auto& name : fx.f.events->names()) EXPECT_NE(name, "velmora://permissions");
}

// The tracker is put into BlockedPermissions by hand. The default provider reports LINUX and is
// ready, so after permissions_get the snapshot shows the tracker stopped rather than blocked.
TEST(PermissionCommandsTest, AReadyReportReleasesATrackerBlockedForPermissions) {
  CommandFixture fx;
  {
    // The state is changed while holding the engine's mutex. The lock is released when the inner
    // scope ends, before any command is called.
    std::lock_guard lock(fx.f.engine->mutex);
    fx.f.engine->state.status = core::TrackerStatus::BlockedPermissions;
  }
  EXPECT_TRUE(starts_with(fx.call("permissions_get"), R"(ok {"platform":"LINUX")"));
  EXPECT_EQ(fx.call("tracker_snapshot"), kStopped);
  EXPECT_TRUE(starts_with(fx.call("permissions_request", R"({"kind":"accessibility"})"), R"(ok {"platform":"LINUX")"));
  // A successful request emits the permissions event, and it is the latest event recorded.
  EXPECT_EQ(fx.f.events->names().back(), "velmora://permissions");
  EXPECT_EQ(fx.call("permissions_open_settings", R"({"kind":"accessibility"})"), "ok null");
}

// The order of checks is pinned here: sign-in before consent, consent before the already-tracking
// check. Start, stop and settings changes each answer the snapshot that follows their own change.
TEST(TrackerCommandsTest, StartStopAndSettingsAnswerTheSnapshotOfTheirOwnChange) {
  CommandFixture fx;
  // A complete request in object form: target, settings and a consent record.
  const std::string request = R"({"request":{"target":)" + kTarget + R"(,"settings":)" + kSettings +
                              R"(,"consent":{"version":"1","acceptedAt":"2026-01-01"}}})";
  EXPECT_EQ(fx.call("tracker_snapshot"), kStopped);
  // Signed out, even a complete request is refused with NOT_SIGNED_IN. Sign-in is checked before
  // the consent record.
  EXPECT_EQ(fx.call("tracker_start", request), failed("NOT_SIGNED_IN", "auth_set first"));
  fx.sign_in();
  // The array form puts the consent third. Here it is null, so the answer is CONSENT_REQUIRED.
  const std::string no_consent = R"({"request":[)" + kTarget + "," + kSettings + ",null]}";
  EXPECT_EQ(fx.call("tracker_start", no_consent), failed("CONSENT_REQUIRED", "no tracking consent record"));

  const auto started = fx.call("tracker_start", request);
  // Only the prefix is pinned: the echoed target with customTaskName null, and startedAt from the
  // fixture clock. The capture times that follow are not checked.
  EXPECT_TRUE(starts_with(started, R"(ok {"state":"tracking","target":{"projectId":"p1","projectName":"P","taskId":"t1","customTaskName":null,"taskLabel":"T"},"startedAt":1700000000000)"));
  // A second start while tracking is refused and does not restart the session.
  EXPECT_EQ(fx.call("tracker_start", request), failed("ALREADY_TRACKING", "already tracking: stop first"));

  // The stop reason is given as a one-key map whose value is null. The stopped snapshot keeps the
  // target but clears all three times.
  EXPECT_EQ(fx.call("tracker_stop", R"({"reason":{"user":null}})"),
            R"(ok {"state":"stopped","target":)" + kTarget + R"(,"startedAt":null,"nextCaptureAt":null,"lastCaptureAt":null})");
  // Stopping when already stopped still succeeds. The answer's state becomes the reason given, so
  // update-required is reported as a state of its own.
  EXPECT_TRUE(starts_with(fx.call("tracker_stop", R"({"reason":"update-required"})"), R"(ok {"state":"update-required",)"));

  // A minimum interval of 0 decodes as an unsigned integer but breaks the range rule 1 <= min <=
  // max <= 60. The refusal comes from validation, not from decoding.
  auto zero = util::json::parse(kSettings);
  zero["captureIntervalMinMinutes"] = 0;
  EXPECT_EQ(fx.call("tracker_update_settings", R"({"settings":)" + zero.dump() + "}"),
            invalid("capture interval must satisfy 1 <= min <= max <= 60"));
  // Valid settings answer the snapshot with state "stopped", even after the update-required stop
  // above. A settings change does not start tracking.
  EXPECT_TRUE(starts_with(fx.call("tracker_update_settings", R"({"settings":)" + kSettings + "}"), R"(ok {"state":"stopped",)"));
}

TEST(SignInCommandsTest, KeptSessionRoundTripsInDeclaredKeyOrder) {
  CommandFixture fx;
  EXPECT_EQ(fx.call("session_load"), "ok null");
  // Saving with persist true creates the credential entry. Loading then answers the session text
  // exactly as kSession was written, in the same key order.
  EXPECT_EQ(fx.call("session_save", R"({"persist":true,"session":)" + kSession + "}"), "ok null");
  ASSERT_TRUE(fx.credentials->entry);
  EXPECT_EQ(fx.call("session_load"), "ok " + kSession);
  // Here the keys arrive in a different order and the object still decodes. Validation then
  // refuses the refresh token, which holds only spaces.
  EXPECT_EQ(fx.call("session_save", R"({"session":{"refreshToken":"  ","refreshExpiresAt":"","email":"","userId":"u","organisationId":"o","organisationName":"","deviceId":"d"},"persist":true})"),
            invalid("refreshToken is required"));
  // Clearing removes the entry. A second clear with nothing stored still answers ok null.
  EXPECT_EQ(fx.call("session_clear"), "ok null");
  EXPECT_FALSE(fx.credentials->entry);
  EXPECT_EQ(fx.call("session_load"), "ok null");
  EXPECT_EQ(fx.call("session_clear"), "ok null");

  // A platform keychain failure on read surfaces as KEYCHAIN_UNAVAILABLE. The fixture is rebuilt
  // after setting it, and only the start of the error is pinned.
  fx.credentials->read_fails = state::session::KeychainFailure{state::session::KeychainFailureKind::Platform, "locked"};
  fx.build();
  EXPECT_TRUE(starts_with(fx.call("session_load"), R"(err {"code":"KEYCHAIN_UNAVAILABLE",)"));
}

TEST(SignInCommandsTest, AuthSetAndClear) {
  CommandFixture fx;
  // This auth is accepted despite a negative expiresAt, a single-space userId and an unknown extra
  // key. The user id is kept exactly as given.
  const std::string auth =
      R"({"auth":{"accessToken":"tok","expiresAt":-1,"apiBaseUrl":"https://api.example.com","userId":" ","organisationId":"o1","deviceId":"d1","extra":1}})";
  EXPECT_EQ(fx.call("auth_set", auth), "ok null");
  EXPECT_EQ(fx.core->current_user_id(), " ");
  // A plain-http base URL other than the allowed localhost case is refused. The earlier user stays
  // signed in, so a refused auth_set changes nothing.
  EXPECT_EQ(fx.call("auth_set", R"({"auth":{"accessToken":"tok","expiresAt":1,"apiBaseUrl":"http://localhost:8080","userId":"u","organisationId":"o","deviceId":"d"}})"),
            invalid("apiBaseUrl must be an https URL (http://localhost only in beta and staging builds)"));
  EXPECT_EQ(fx.core->current_user_id(), " ");
  EXPECT_EQ(fx.call("auth_clear"), "ok null");
  EXPECT_EQ(fx.core->current_user_id(), std::nullopt);
}

TEST(SignInCommandsTest, AppInfoIsCollectedOnceInDeclaredKeyOrder) {
  CommandFixture fx;
  const auto first = fx.call("app_info");
  EXPECT_TRUE(starts_with(first, R"(ok {"version":"2.0.4","platform":")")) << first;
  // substr(3) drops the "ok " prefix. ordered_json keeps the keys in the order received, so the
  // loop reads the key order as sent.
  auto info = util::ordered_json::parse(first.substr(3));
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "platform", "osVersion", "hostname", "installId", "arch",
                                            "channel", "apiOriginOverride"}));
  // The second call matches the first byte for byte.
  EXPECT_EQ(fx.call("app_info"), first);
}

TEST(PreferencesCommandsTest, GetAndUpdateAnswerTheWholeRecord) {
  CommandFixture fx;
  const std::string defaults =
      R"({"rememberMe":true,"loginAutomatically":true,"startOnLogin":true,"minimizeToTray":true,"hideCaptureNotifications":false,"taskReminderMinutes":null,"lastEmail":null,"lastSelection":null,"consents":{},"permissionsOnboarded":false})";
  EXPECT_EQ(fx.call("preferences_get"), "ok " + defaults);
  EXPECT_EQ(fx.call("preferences_update", R"({"patch":{}})"), "ok " + defaults);
  // A null for rememberMe leaves it true, while lastEmail and taskReminderMinutes 0 are set.
  // Consents come back sorted by key (u1:o1 before u2:o1), and each record is written version
  // first, then acceptedAt, whatever order it arrived in.
  EXPECT_EQ(fx.call("preferences_update", R"({"patch":{"rememberMe":null,"lastEmail":"a@b.c","taskReminderMinutes":0,"consents":{"u2:o1":{"acceptedAt":"x","version":"1"},"u1:o1":{"version":"2","acceptedAt":"y"}}}})"),
            R"(ok {"rememberMe":true,"loginAutomatically":true,"startOnLogin":true,"minimizeToTray":true,"hideCaptureNotifications":false,"taskReminderMinutes":0,"lastEmail":"a@b.c","lastSelection":null,"consents":{"u1:o1":{"version":"2","acceptedAt":"y"},"u2:o1":{"version":"1","acceptedAt":"x"}},"permissionsOnboarded":false})");
  // A successful update emits the preferences event as the latest event.
  EXPECT_EQ(fx.f.events->names().back(), "velmora://preferences");
  // For the nullable fields, null clears the value. An empty consents map replaces the whole map,
  // so the record returns to the defaults.
  EXPECT_EQ(fx.call("preferences_update", R"({"patch":{"lastEmail":null,"taskReminderMinutes":null,"consents":{}}})"),
            "ok " + defaults);
  // One control character is enough for refusal, even in a short address.
  EXPECT_EQ(fx.call("preferences_update", R"({"patch":{"lastEmail":"a\u0001b"}})"),
            invalid("lastEmail must be at most 320 characters, without control characters"));
  // When autostart refuses the change, the update fails. The following get still shows
  // startOnLogin true, so nothing from the refused patch was kept.
  fx.autostart->refuse_set = true;
  EXPECT_EQ(fx.call("preferences_update", R"({"patch":{"startOnLogin":false}})"),
            failed("INTERNAL", "could not change start on login"));
  EXPECT_EQ(fx.call("preferences_get"), "ok " + defaults);
}

TEST(DesktopCommandsTest, WindowCommandsActOnTheMainWindowOnly) {
  CommandFixture fx;
  auto& window = *fx.app->windows["main"];
  // The window commands ignore their arguments, even text that is not JSON.
  EXPECT_EQ(fx.call("window_show", R"({"ignored":1})"), "ok null");
  EXPECT_EQ(fx.call("window_hide", "not even json"), "ok null");
  // Show runs three steps in order (show, unminimize, focus), and hide runs one.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "focus", "hide"}));
  window.failures["hide"] = "the window is gone";
  // A failing step is reported as INTERNAL, with the step's name in front of the window's message.
  EXPECT_EQ(fx.call("window_hide"), failed("INTERNAL", "hide: the window is gone"));
  window.failures["unminimize"] = "no";
  EXPECT_EQ(fx.call("window_show"), failed("INTERNAL", "unminimize: no"));

  // With no window labelled "main", both commands fail. The other window receives no calls at all.
  fx.app->windows.clear();
  fx.app->windows["other"] = std::make_shared<fakes::FakeWindow>();
  EXPECT_EQ(fx.call("window_show"), failed("INTERNAL", "main window missing"));
  EXPECT_EQ(fx.call("window_hide"), failed("INTERNAL", "main window missing"));
  EXPECT_TRUE(fx.app->windows["other"]->calls.empty());
}

TEST(DesktopCommandsTest, OpenExternalOpensOnlyAllowedLinks) {
  CommandFixture fx;
  EXPECT_EQ(fx.call("open_external", R"({"url":"https://velmora.example/terms/"})"), "ok null");
  // A host not on the allow list is refused with a host message. Plain http is refused for its
  // scheme even for localhost.
  EXPECT_EQ(fx.call("open_external", R"({"url":"https://evil.example/"})"), failed("URL_NOT_ALLOWED", "URL not allowed: host"));
  EXPECT_EQ(fx.call("open_external", R"({"url":"http://localhost/"})"),
            failed("URL_NOT_ALLOWED", "URL not allowed: https only"));
  // Only the one allowed link ever reached the opener.
  EXPECT_EQ(fx.opener->opened, (std::vector<std::string>{"https://velmora.example/terms/"}));
  // A failure from the opener is passed on with its own code and message.
  fx.opener->fails = error::BridgeError::make(error::ErrorCode::Internal, "could not open the default browser");
  EXPECT_EQ(fx.call("open_external", R"({"url":"https://velmora.example/help/start-tracking/"})"),
            failed("INTERNAL", "could not open the default browser"));
}

TEST(DesktopCommandsTest, QuitIsNeverAnsweredAndIgnoresItsArguments) {
  CommandFixture fx;
  Reply reply;
  {
    util::BlockingPool pool(std::chrono::milliseconds(50));
    const auto d = fx.dispatcher_on(pool);
    // Unexpected keys, including one named core, do not stop the quit.
    d.invoke("app_quit", R"({"unexpected":true,"core":1})", kMain, reply.responder());
  }  // the pool waits for the quit task
  // The caller gets no answer at all. Exit was asked for once, with code 0.
  EXPECT_EQ(reply.count(), 0);
  EXPECT_EQ(fx.quit->exits, (std::vector<int>{0}));
}

TEST(UpdateCommandsTest, UpdateCommandsAnswerTheUpdatersResultOrTheGenericFailure) {
  CommandFixture fx;
  EXPECT_EQ(fx.call("update_check"),
            R"(ok {"available":false,"currentVersion":"2.0.4","version":null,"notes":null,"publishedAt":null})");
  // With no update available, install fails with UPDATE_FAILED rather than doing nothing.
  EXPECT_EQ(fx.call("update_install"), failed("UPDATE_FAILED", "no update available"));
  fx.updates->check_error = error::BridgeError::make(error::ErrorCode::UpdateFailed, "the update server could not be reached");
  EXPECT_EQ(fx.call("update_check"), failed("UPDATE_FAILED", "the update server could not be reached"));

  // Built without an updater, both commands answer only the generic update failure text.
  CommandFixture without(/*with_updater=*/false);
  EXPECT_EQ(without.call("update_check"), failed("UPDATE_FAILED", "the update failed"));
  EXPECT_EQ(without.call("update_install"), failed("UPDATE_FAILED", "the update failed"));
}

}  // namespace
}  // namespace velmora::commands::testing
