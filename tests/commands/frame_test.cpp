// The frame's answers to arguments that are missing, null or do not decode,
// as the page receives them.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "framework/webview.h"
#include "util/text.h"
#include "util/json.h"

namespace velmora::commands::testing {
namespace {


// The value is parsed as JSON text. "5.0" stays a float, "null" becomes null, and a large number
// keeps its digits. Each row can therefore change exactly one settings key.
std::string settings_with(const std::string& key, const std::string& value) {
  auto s = util::json::parse(kSettings);
  s[key] = util::json::parse(value);
  return R"({"settings":)" + s.dump() + "}";
}

// These wrap a body as the single named argument, so table rows show only the part under test.
std::string query(const std::string& body) { return R"({"query":)" + body + "}"; }
std::string patch(const std::string& body) { return R"({"patch":)" + body + "}"; }

struct Case {
  const char* command;
  std::string args;
  std::string answer;
};

// On a mismatch, the command and its arguments are streamed after the failure, so the failing row
// can be identified.
void run_table(CommandFixture& fx, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(fx.call(c.command, c.args), c.answer) << c.command << " " << c.args;
}

// Arguments that are not an object count as missing keys: an array, a string, null or empty text.
// Key matching is case-sensitive, so ID and Id do not count. When several keys are missing or
// wrong, only the first in the command's order is named.
TEST(FrameTest, AbsentArgumentsAreRequiredAndOnlyTheFirstIsReported) {
  CommandFixture fx;
  run_table(fx, {
                    {"capture_image", "{}", invalid("`id` is required")},
                    {"capture_image", R"({"id":null})", invalid("`id` is required")},
                    {"capture_image", R"(["x"])", invalid("`id` is required")},
                    {"capture_image", R"("x")", invalid("`id` is required")},
                    {"capture_image", "null", invalid("`id` is required")},
                    {"capture_image", "", invalid("`id` is required")},
                    {"capture_image", R"({"ID":"x","Id":"x"})", invalid("`id` is required")},
                    {"open_external", "{}", invalid("`url` is required")},
                    {"session_save", "{}", invalid("`session` is required")},
                    {"session_save", R"({"persist":true})", invalid("`session` is required")},
                    {"session_save", R"({"session":)" + kSession + R"(,"persist":null})", invalid("`persist` is required")},
                    {"session_save", R"({"session":5,"persist":"x"})",
                     invalid("`session`: invalid type, expected struct StoredSession")},
                    {"tracker_stop", R"({"reason":null})", invalid("`reason` is required")},
                    {"preferences_update", R"({"patch":null})", invalid("`patch` is required")},
                    {"permissions_open_settings", "{}", invalid("`kind` is required")},
                });
}

// Text that does not parse gets the framework's bytes-payload refusal, which names the first
// expected key.
TEST(FrameTest, ArgumentsThatAreNotJsonAreTheFrameworksBytesRejection) {
  CommandFixture fx;
  EXPECT_EQ(fx.call("capture_image", "{not json"),
            R"(err "command capture_image expected a value for key id but the IPC call used a bytes payload")");
  EXPECT_EQ(fx.call("session_save", "\x01\x02"),
            R"(err "command session_save expected a value for key session but the IPC call used a bytes payload")");
  // A command without named arguments never reads them.
  EXPECT_TRUE(starts_with(fx.call("tracker_snapshot", "{not json"), "ok "));
}

// Arguments of any JSON shape pass the framework's page-call parsing. They are then judged by the
// frame: an id is required, and commands without arguments ignore what they get.
TEST(FrameTest, ThePagesArgumentsOfAnyShapeReachTheFrame) {
  CommandFixture fx;
  // As the page script posts them: whatever the arguments are, the frame decides.
  auto from_page = [&](const std::string& cmd, const std::string& args) {
    auto call = framework::parse_page_call(R"({"cmd":")" + cmd + R"(","args":)" + args + "}");
    // A refusal by the framework is returned as text, so an EXPECT_EQ below would print it rather
    // than crash.
    if (!call) return "refused by the framework: " + call.error();
    return fx.call(call->cmd, call->args_json);
  };
  EXPECT_EQ(from_page("capture_image", "[1,2]"), invalid("`id` is required"));
  EXPECT_EQ(from_page("capture_image", R"("c1")"), invalid("`id` is required"));
  EXPECT_EQ(from_page("preferences_get", R"("junk")"), fx.call("preferences_get"));
  EXPECT_EQ(from_page("queue_status", "[1,2]"), R"(ok {"pending":0,"uploading":0,"failed":0,"oldestPendingAt":null})");
}

// Extra keys are ignored, a key named core among them. Neither the snapshot nor the NOT_FOUND
// answer changes.
TEST(FrameTest, ExtraKeysIncludingCoreChangeNothing) {
  CommandFixture fx;
  const auto plain = fx.call("tracker_snapshot");
  EXPECT_EQ(fx.call("tracker_snapshot", R"({"core":"mine","extra":[1,2]})"), plain);
  EXPECT_EQ(fx.call("capture_image", R"({"id":"c1","core":null,"other":{}})"),
            failed("NOT_FOUND", "capture not in the queue"));
}

// Every message names only the key and what was expected. None repeats the value that was sent.
TEST(FrameTest, DecodeMessagesDropTheValueReceived) {
  CommandFixture fx;
  // The variants are listed in their declared order, which the messages repeat word for word.
  const std::string kinds = "one of `screen-recording`, `accessibility`, `input-monitoring`";
  const std::string reasons = "one of `user`, `task-change`, `sign-out`, `update-required`, `quit`";
  // A unit variant is accepted as text, or as a map with exactly one key whose value is null.
  // Integers are refused as type errors when written as floats (5.0, 1e3) and as value errors when
  // out of range: -1 or 2^32 for u32, 2^63 for i64. The i64 minimum decodes, so that row reports
  // the null accessToken instead.
  run_table(
      fx,
      {
          // text and boolean
          {"capture_image", R"({"id":5})", invalid("`id`: invalid type, expected a string")},
          {"open_external", R"({"url":{"a":1}})", invalid("`url`: invalid type, expected a string")},
          {"session_save", R"({"session":)" + kSession + R"(,"persist":"true"})",
           invalid("`persist`: invalid type, expected a boolean")},
          {"session_save", R"({"session":)" + kSession + R"(,"persist":1})",
           invalid("`persist`: invalid type, expected a boolean")},
          // unit variants, as text or as a map with one key
          {"permissions_request", R"({"kind":"camera"})", invalid("`kind`: unknown variant, expected " + kinds)},
          {"permissions_request", R"({"kind":{}})", invalid("`kind`: invalid value, expected map with a single key")},
          {"permissions_request", R"({"kind":{"accessibility":null,"screen-recording":null}})",
           invalid("`kind`: invalid value, expected map with a single key")},
          {"permissions_request", R"({"kind":{"accessibility":1}})", invalid("`kind`: invalid type, expected unit")},
          {"permissions_request", R"({"kind":{"camera":null}})", invalid("`kind`: unknown variant, expected " + kinds)},
          {"permissions_open_settings", R"({"kind":2})", invalid("`kind`: invalid type, expected string or map")},
          {"permissions_open_settings", R"({"kind":true})", invalid("`kind`: invalid type, expected string or map")},
          {"permissions_open_settings", R"({"kind":["accessibility"]})",
           invalid("`kind`: invalid type, expected string or map")},
          {"tracker_stop", R"({"reason":"USER"})", invalid("`reason`: unknown variant, expected " + reasons)},
          {"tracker_stop", R"({"reason":{"user":1}})", invalid("`reason`: invalid type, expected unit")},
          {"tracker_stop", R"({"reason":{}})", invalid("`reason`: invalid value, expected map with a single key")},
          {"tracker_stop", R"({"reason":3})", invalid("`reason`: invalid type, expected string or map")},
          // integers
          {"tracker_update_settings", settings_with("captureIntervalMinMinutes", "5.0"),
           invalid("`settings`: invalid type, expected u32")},
          {"tracker_update_settings", settings_with("captureIntervalMinMinutes", "-1"),
           invalid("`settings`: invalid value, expected u32")},
          {"tracker_update_settings", settings_with("captureIntervalMaxMinutes", "4294967296"),
           invalid("`settings`: invalid value, expected u32")},
          {"tracker_update_settings", settings_with("minActivityThreshold", "1e3"),
           invalid("`settings`: invalid type, expected u32")},
          {"auth_set", R"({"auth":{"accessToken":"t","expiresAt":1.5}})", invalid("`auth`: invalid type, expected i64")},
          {"auth_set", R"({"auth":{"expiresAt":"5"}})", invalid("`auth`: invalid type, expected i64")},
          {"auth_set", R"({"auth":{"expiresAt":9223372036854775808}})", invalid("`auth`: invalid value, expected i64")},
          {"auth_set", R"({"auth":{"expiresAt":-9223372036854775808,"accessToken":null}})",
           invalid("`auth`: invalid type, expected a string")},
      });
}

// When several keys in a record are wrong, the first bad key in byte order is reported, and a type
// error is reported before a missing key. Nested records name only the top-level argument.
TEST(FrameTest, RecordsReportTheFirstBadKeyInByteOrderThenTheFirstMissingKey) {
  CommandFixture fx;
  run_table(
      fx,
      {
          {"tracker_update_settings", R"({"settings":{"configVersion":"c"}})",
           invalid("`settings`: missing field `captureIntervalMinMinutes`")},
          {"tracker_update_settings", settings_with("minSupportedVersion", "null"),
           invalid("`settings`: invalid type, expected a string")},
          // Both wrong: blurScreenshots sorts first, and a type error beats a missing key.
          {"tracker_update_settings",
           R"({"settings":{"captureAllMonitors":"yes","blurScreenshots":1,"configVersion":"c"}})",
           invalid("`settings`: invalid type, expected a boolean")},
          {"tracker_update_settings", R"({"settings":{"captureAllMonitors":"yes"}})",
           invalid("`settings`: invalid type, expected a boolean")},
          {"tracker_update_settings", R"({"settings":"x"})",
           invalid("`settings`: invalid type, expected struct TrackerSettings")},
          // Nested records report with no path to the key.
          {"tracker_start",
           R"({"request":{"target":{"projectId":"p","taskLabel":"t"},"settings":)" + kSettings + "}}",
           invalid("`request`: missing field `projectName`")},
          {"tracker_start", R"({"request":[)" + kTarget + "]}",
           invalid("`request`: invalid length, expected struct StartTrackingRequest with 3 elements")},
          {"tracker_start", R"({"request":true})",
           invalid("`request`: invalid type, expected struct StartTrackingRequest")},
          {"session_save", R"({"session":{"refreshToken":"r","email":null},"persist":true})",
           invalid("`session`: invalid type, expected a string")},
          {"session_save",
           R"({"session":{"refreshToken":"r","refreshExpiresAt":"x","email":"e","userId":"u","organisationId":"o","organisationName":"n"},"persist":true})",
           invalid("`session`: missing field `deviceId`")},
          {"session_save", R"({"session":["r","x","e","u","o","n"],"persist":true})",
           invalid("`session`: invalid length, expected struct StoredSession with 7 elements")},
          {"auth_set", R"({"auth":"token"})", invalid("`auth`: invalid type, expected struct CoreAuth")},
          {"auth_set", R"({"auth":{"accessToken":"t","expiresAt":1}})", invalid("`auth`: missing field `apiBaseUrl`")},
      });
}

// The settings values are laid out in table order, seven of them. Too few names the expected
// count. Too many gets a separate "fewer elements" message.
TEST(FrameTest, ArrayFormsCountTheirElements) {
  CommandFixture fx;
  auto settings = util::json::parse(kSettings);
  util::json values = util::json::array();
  for (auto key : {"captureIntervalMinMinutes", "captureIntervalMaxMinutes", "minActivityThreshold",
                   "captureAllMonitors", "blurScreenshots", "minSupportedVersion", "configVersion"}) {
    values.push_back(settings[key]);
  }
  // Six drops configVersion, and eight adds one value past the end.
  auto six = values;
  six.erase(six.end() - 1);
  auto eight = values;
  eight.push_back(1);
  run_table(fx, {
                    {"tracker_update_settings", R"({"settings":)" + six.dump() + "}",
                     invalid("`settings`: invalid length, expected struct TrackerSettings with 7 elements")},
                    {"tracker_update_settings", R"({"settings":)" + eight.dump() + "}",
                     invalid("`settings`: invalid length, expected fewer elements in array")},
                    {"captures_recent", query(R"(["p",null,null,1])"),
                     invalid("`query`: invalid length, expected struct RecentCapturesQuery with 5 elements")},
                    {"captures_recent", query(R"(["p",null,null,1,2,3])"),
                     invalid("`query`: invalid length, expected fewer elements in array")},
                    {"captures_recent", query(R"(["p",5,null,1,2])"),
                     invalid("`query`: invalid type, expected a string")},
                    {"preferences_update", patch("[true,true,true,true,true,null,null,null,null]"),
                     invalid("`patch`: invalid length, expected struct PreferencesPatch with 10 elements")},
                });
  // Seven values in table order decode like the object.
  EXPECT_EQ(fx.call("tracker_update_settings", R"({"settings":)" + values.dump() + "}"),
            fx.call("tracker_update_settings", R"({"settings":)" + kSettings + "}"));
}

// Null, a float or a string where since is expected each give the same i64 type error. With
// projectId absent, the type error on since is still reported instead of the missing key. The u32
// maximum 4294967295 is accepted as a limit, while 4294967296 is not.
TEST(FrameTest, RecentCapturesQueryMessages) {
  CommandFixture fx;
  const std::string i64 = "`query`: invalid type, expected i64";
  run_table(fx, {
                    {"captures_recent", query(R"("today")"),
                     invalid("`query`: invalid type, expected struct RecentCapturesQuery")},
                    {"captures_recent", query("12"), invalid("`query`: invalid type, expected struct RecentCapturesQuery")},
                    {"captures_recent", query(R"({"since":1,"limit":2})"), invalid("`query`: missing field `projectId`")},
                    {"captures_recent", query(R"({"projectId":"p","limit":2})"), invalid("`query`: missing field `since`")},
                    {"captures_recent", query(R"({"projectId":"p","since":1})"), invalid("`query`: missing field `limit`")},
                    {"captures_recent", query(R"({"since":1.5,"limit":2})"), invalid(i64)},
                    {"captures_recent", query(R"({"projectId":"p","since":null,"limit":2})"), invalid(i64)},
                    {"captures_recent", query(R"({"projectId":"p","since":"1","limit":2})"), invalid(i64)},
                    {"captures_recent", query(R"({"projectId":"p","since":9223372036854775808,"limit":2})"),
                     invalid("`query`: invalid value, expected i64")},
                    {"captures_recent", query(R"({"projectId":"p","since":1,"limit":-1})"),
                     invalid("`query`: invalid value, expected u32")},
                    {"captures_recent", query(R"({"projectId":"p","since":1,"limit":4294967296})"),
                     invalid("`query`: invalid value, expected u32")},
                    {"captures_recent", query(R"({"projectId":"p","since":1,"limit":2.0})"),
                     invalid("`query`: invalid type, expected u32")},
                    {"captures_recent", query(R"({"projectId":null,"since":1,"limit":2})"),
                     invalid("`query`: invalid type, expected a string")},
                    {"captures_recent", query(R"({"projectId":"p","taskId":7,"since":1,"limit":2})"),
                     invalid("`query`: invalid type, expected a string")},
                    // Signed out, a query that decodes answers the empty list.
                    {"captures_recent", query(R"({"projectId":"p","since":1,"limit":4294967295,"extra":{}})"), "ok []"},
                });
}

// Unknown fields are matched case-sensitively, and one is refused even next to a valid key. With
// rememberMe and consents both wrong, consents is reported, since it sorts first.
// taskReminderMinutes accepts only the listed values.
TEST(FrameTest, PreferencesPatchMessages) {
  CommandFixture fx;
  // The patch's field order, which the unknown-field message lists in full.
  const std::string keys =
      "one of `rememberMe`, `loginAutomatically`, `startOnLogin`, `minimizeToTray`, `hideCaptureNotifications`, "
      "`taskReminderMinutes`, `lastEmail`, `lastSelection`, `consents`, `permissionsOnboarded`";
  run_table(fx, {
                    {"preferences_update", patch(R"({"theme":"dark","rememberMe":true})"),
                     invalid("`patch`: unknown field `theme`, expected " + keys)},
                    {"preferences_update", patch(R"({"RememberMe":true})"),
                     invalid("`patch`: unknown field `RememberMe`, expected " + keys)},
                    {"preferences_update", patch(R"({"taskReminderMinutes":7})"),
                     invalid("`patch`: taskReminderMinutes must be 0, 5, 10, 15, 30 or 60")},
                    {"preferences_update", patch(R"({"taskReminderMinutes":"5"})"),
                     invalid("`patch`: invalid type, expected u32")},
                    {"preferences_update", patch(R"({"rememberMe":"yes","consents":[]})"),
                     invalid("`patch`: invalid type, expected a map")},
                    {"preferences_update", patch(R"({"rememberMe":1})"), invalid("`patch`: invalid type, expected a boolean")},
                    {"preferences_update", patch(R"({"lastEmail":5})"), invalid("`patch`: invalid type, expected a string")},
                    {"preferences_update",
                     patch(R"({"lastSelection":{"userId":"u","organisationId":"o","projectId":"p","projectName":"P"}})"),
                     invalid("`patch`: missing field `taskLabel`")},
                    {"preferences_update", patch(R"({"consents":{"u:o":{"version":"1"}}})"),
                     invalid("`patch`: missing field `acceptedAt`")},
                    {"preferences_update", patch("5"), invalid("`patch`: invalid type, expected struct PreferencesPatch")},
                });
  // Every message is cut to 300 characters; a key of 72 still lets the whole list through.
  for (std::size_t length : {72u, 73u, 400u}) {
    // The key length varies the message length. At 72 the full text is exactly 300 characters and
    // is kept whole; at 73 one character is cut, and at 400 the cut reaches into the key.
    const std::string key(length, 'k');
    const std::string full = "`patch`: unknown field `" + key + "`, expected " + keys;
    EXPECT_EQ(fx.call("preferences_update", patch(R"({")" + key + R"(":1})")),
              invalid(util::truncate_chars(full, 300)))
        << length;
    if (length == 72) {
      EXPECT_EQ(full.size(), 300u);
    }
  }
  // The refusals above left no preferences file in the fixture directory.
  EXPECT_TRUE(std::filesystem::exists(fx.dir / "preferences.json") == false) << "a refused patch saved something";
}

// The first value, USER, would be refused, so a success proves it was dropped and only the last
// value was decoded.
TEST(FrameTest, ADuplicatedKeyArrivesOnceWithItsLastValue) {
  CommandFixture fx;
  EXPECT_TRUE(starts_with(fx.call("tracker_stop", R"({"reason":"USER","reason":"update-required"})"), R"(ok {"state":"update-required",)"));
}

// 100,000 nested arrays get an ordinary invalid answer, the same type message for both commands.
// There is no separate depth failure.
TEST(FrameTest, DeeplyNestedArgumentsAreRefusedWithoutHarm) {
  CommandFixture fx;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(fx.call("capture_image", R"({"id":)" + deep + "}"), invalid("`id`: invalid type, expected a string"));
  EXPECT_EQ(fx.call("captures_recent", R"({"query":)" + deep + "}"),
            invalid("`query`: invalid type, expected a string"));
}

// With no managed state, commands that take the core get the framework's not-managed text.
TEST(FrameTest, CallsBeforeSetUpFinishedGetTheFrameworksText) {
  CommandFixture fx;
  // The managed state is removed, so any command that needs the core is refused before its
  // arguments are read.
  fx.managed = nullptr;
  EXPECT_EQ(fx.call("tracker_snapshot"),
            "err \"state not managed for field `core` on command `tracker_snapshot`. You must call `.manage()` before "
            "using this command\"");
  // Checked before the arguments.
  EXPECT_TRUE(starts_with(fx.call("capture_image", "{not json"), "err \"state not managed for fie"));
  // The window commands take no core.
  EXPECT_EQ(fx.call("window_show"), "ok null");
}

// Each body throws a different kind: a runtime error, an int and bad_alloc. Each answers INTERNAL
// with a fixed text. Quit and the updater answer with texts of their own.
TEST(FrameTest, ABodyThatEndsByAnExceptionAnswersItsLostText) {
  class ThrowingPermissions : public core::PermissionsProvider {
   public:
    core::PermissionsReport status() override { throw std::runtime_error("boom"); }
    error::BridgeResult<core::PermissionsReport> request(core::PermissionKind) override { throw 42; }
    error::BridgeResult<void> open_settings(core::PermissionKind) override { throw std::bad_alloc(); }
  };
  CommandFixture fx;
  fx.permissions = std::make_shared<ThrowingPermissions>();
  fx.build();
  // The quit and update fakes are told to throw, so their failures are turned into answers like
  // the permission bodies' failures.
  fx.quit->throw_on_exit = true;
  fx.updates->throws = true;
  run_table(fx, {
                    {"permissions_get", "{}", failed("INTERNAL", "command failed")},
                    {"permissions_request", R"({"kind":"accessibility"})", failed("INTERNAL", "command failed")},
                    {"permissions_open_settings", R"({"kind":"accessibility"})", failed("INTERNAL", "command failed")},
                    {"app_quit", "{}", failed("INTERNAL", "quit failed")},
                    {"update_check", "{}", failed("UPDATE_FAILED", "the update failed")},
                    {"update_install", "{}", failed("UPDATE_FAILED", "the update failed")},
                });
  // The failure goes no further than the call.
  EXPECT_TRUE(starts_with(fx.call("tracker_snapshot"), "ok "));
}

}  // namespace
}  // namespace velmora::commands::testing
