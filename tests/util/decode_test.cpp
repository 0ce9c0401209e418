/*
 * Checks the JSON decoders' error messages word for word: primitive readers, maps, record decoders
 * from core that take an object or a positional array, and enumerations given as a string or a
 * single-key map. Table cases run through message, which turns a reader's failure into its text
 * and success into an empty string. Further tests cover cleaning the received values out of
 * messages, reading real record values, refusing unknown keys, and requiring UTF-8 text.
 */
#include "util/decode.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/auth.h"
#include "core/permissions.h"
#include "core/tracking.h"
#include "error/error.h"
#include "util/json.h"

namespace velmora::util::decode {
namespace {

// The decoder's message for a JSON text, or "" when it decodes.
template <class Read>
std::string message(Read read, const char* text) {
  auto got = read(json::parse(text));
  // Empty means the read succeeded, which is why an expected "" in the tables means the input
  // decodes.
  return got ? std::string() : got.error().message;
}

struct Case {
  const char* name;
  // Type-erased, so cases whose readers have different types share one vector.
  std::function<std::string(const char*)> run;
  std::string input;
  const char* expected;  // the full decoder message; "" decodes
};

// The reader is copied into the lambda, so a temporary such as map_of(text) stays usable after
// with returns.
template <class Read>
std::function<std::string(const char*)> with(Read read) {
  return [read](const char* text) { return message(read, text); };
}

// A complete TrackerSettings object with all seven keys, the count that the short and long array
// cases measure against; it is reused inside the request cases.
const char* kSettings =
    R"({"captureIntervalMinMinutes":5,"captureIntervalMaxMinutes":10,"minActivityThreshold":0,)"
    R"("captureAllMonitors":true,"blurScreenshots":false,"minSupportedVersion":"1.0.0","configVersion":""})";

// Number rules: integers out of range are invalid values, while any float, even 5.0 or 1e2 shown
// as `100.0`, is an invalid type for integer readers; i64 takes its minimum but not
// 9223372036854775808. Arrays of record fields must have exactly the field count: six of seven
// names the struct and its count, while eight says fewer elements are expected.
TEST(Decode, MessagesFollowTheDecoderRules) {
  // Object rules: keys are visited in byte order, so with two bad values blurScreenshots is
  // reported before captureAllMonitors, and a bad value wins over a missing field; with none bad,
  // the first missing field in the record's own order is named, so {} reports
  // captureIntervalMinMinutes. Extra keys are ignored, optional keys may be absent from objects
  // but need a null slot in arrays, and nested failures carry no path.
  const std::vector<Case> cases = {
      // values
      {"text from number", with(text), "5", "invalid type: integer `5`, expected a string"},
      {"text from null", with(text), "null", "invalid type: null, expected a string"},
      {"text from negative", with(text), "-3", "invalid type: integer `-3`, expected a string"},
      {"text from float", with(text), "5.0", "invalid type: floating point `5.0`, expected a string"},
      {"text from bool", with(text), "true", "invalid type: boolean `true`, expected a string"},
      {"text from array", with(text), "[]", "invalid type: sequence, expected a string"},
      {"text from map", with(text), "{}", "invalid type: map, expected a string"},
      {"empty text", with(text), R"("")", ""},
      {"bool from text", with(boolean), R"("true")", "invalid type: string \"true\", expected a boolean"},
      {"bool from 1", with(boolean), "1", "invalid type: integer `1`, expected a boolean"},
      {"u32 max", with(u32), "4294967295", ""},
      {"u32 over", with(u32), "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", with(u32), "-1", "invalid value: integer `-1`, expected u32"},
      {"u32 float", with(u32), "5.0", "invalid type: floating point `5.0`, expected u32"},
      {"u32 exponent", with(u32), "1e2", "invalid type: floating point `100.0`, expected u32"},
      {"u32 text", with(u32), R"("5")", "invalid type: string \"5\", expected u32"},
      {"i64 negative", with(i64), "-9223372036854775808", ""},
      {"i64 over", with(i64), "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"u64 negative", with(u64), "-2", "invalid value: integer `-2`, expected u64"},
      {"map of text", with(map_of(text)), "[]", "invalid type: sequence, expected a map"},
      {"map value", with(map_of(text)), R"({"a":"x","b":1})", "invalid type: integer `1`, expected a string"},
      // records
      {"settings ok", with(core::decode_tracker_settings), kSettings, ""},
      {"settings as array", with(core::decode_tracker_settings), R"([1,2,3,true,false,"1.0.0","x"])", ""},
      {"settings short array", with(core::decode_tracker_settings), R"([1,2,3,true,false,"1.0.0"])",
       "invalid length 6, expected struct TrackerSettings with 7 elements"},
      {"settings long array", with(core::decode_tracker_settings), R"([1,2,3,true,false,"1.0.0","x",null])",
       "invalid length 8, expected fewer elements in array"},
      {"settings null", with(core::decode_tracker_settings), "null", "invalid type: null, expected struct TrackerSettings"},
      {"settings text", with(core::decode_tracker_settings), R"("x")", "invalid type: string \"x\", expected struct TrackerSettings"},
      {"settings missing configVersion", with(core::decode_tracker_settings),
       R"({"captureIntervalMinMinutes":5,"captureIntervalMaxMinutes":10,"minActivityThreshold":0,)"
       R"("captureAllMonitors":true,"blurScreenshots":false,"minSupportedVersion":"1.0.0"})",
       "missing field `configVersion`"},
      {"first missing in table order", with(core::decode_tracker_settings), R"({})", "missing field `captureIntervalMinMinutes`"},
      {"null version is a type error", with(core::decode_tracker_settings),
       R"({"captureIntervalMinMinutes":5,"captureIntervalMaxMinutes":10,"minActivityThreshold":0,)"
       R"("captureAllMonitors":true,"blurScreenshots":false,"minSupportedVersion":null,"configVersion":""})",
       "invalid type: null, expected a string"},
      // keys are visited in byte order: blurScreenshots before captureAllMonitors
      {"bad values report the first key in byte order", with(core::decode_tracker_settings),
       R"({"captureAllMonitors":"no","blurScreenshots":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"type error before missing key", with(core::decode_tracker_settings), R"({"captureAllMonitors":"no"})",
       "invalid type: string \"no\", expected a boolean"},
      {"extra key of any value ignored", with(core::decode_tracker_settings),
       R"({"captureIntervalMinMinutes":5,"captureIntervalMaxMinutes":10,"minActivityThreshold":0,"zzz":{"a":[1]},)"
       R"("captureAllMonitors":true,"blurScreenshots":false,"minSupportedVersion":"1.0.0","configVersion":""})",
       ""},
      {"target optional keys absent", with(core::decode_tracking_target), R"({"projectId":"p","projectName":"P","taskLabel":"t"})",
       ""},
      {"target optional key of wrong type", with(core::decode_tracking_target),
       R"({"projectId":"p","projectName":"P","taskId":3,"taskLabel":"t"})", "invalid type: integer `3`, expected a string"},
      {"target array needs optional elements", with(core::decode_tracking_target), R"(["p","P",null,null])",
       "invalid length 4, expected struct TrackingTarget with 5 elements"},
      {"target array with nulls", with(core::decode_tracking_target), R"(["p","P",null,null,"t"])", ""},
      {"nested failure has no path", with(core::decode_start_tracking_request),
       (std::string(R"({"target":{"projectId":"p","taskLabel":"t"},"settings":)") + kSettings + "}"),
       "missing field `projectName`"},
      {"request without consent", with(core::decode_start_tracking_request),
       (std::string(R"({"target":{"projectId":"p","projectName":"P","taskLabel":"t"},"settings":)") + kSettings + "}"),
       ""},
      {"request array of two", with(core::decode_start_tracking_request), R"([["p","P",null,null,"t"],[1,2,3,true,false,"1","x"]])",
       "invalid length 2, expected struct StartTrackingRequest with 3 elements"},
      {"consent short array", with(core::decode_tracking_consent), R"(["1"])",
       "invalid length 1, expected struct TrackingConsent with 2 elements"},
      {"consent missing acceptedAt", with(core::decode_tracking_consent), R"({"version":"1","x":2})", "missing field `acceptedAt`"},
      {"auth missing deviceId", with(core::decode_core_auth),
       R"({"accessToken":"t","expiresAt":1,"apiBaseUrl":"https://a","userId":"u","organisationId":"o"})",
       "missing field `deviceId`"},
      {"auth expiry as text", with(core::decode_core_auth),
       R"({"accessToken":"t","expiresAt":"1","apiBaseUrl":"https://a","userId":"u","organisationId":"o","deviceId":"d"})",
       "invalid type: string \"1\", expected i64"},
      // enumerations
      {"reason text", with(core::decode_stop_reason), R"("task-change")", ""},
      {"reason single-key map", with(core::decode_stop_reason), R"({"user":null})", ""},
      {"reason wrong case", with(core::decode_stop_reason), R"("USER")",
       "unknown variant `USER`, expected one of `user`, `task-change`, `sign-out`, `update-required`, `quit`"},
      {"reason map with value", with(core::decode_stop_reason), R"({"user":1})", "invalid type: integer `1`, expected unit"},
      {"reason empty map", with(core::decode_stop_reason), R"({})", "invalid value: map, expected map with a single key"},
      {"reason two keys", with(core::decode_stop_reason), R"({"user":null,"quit":null})",
       "invalid value: map, expected map with a single key"},
      {"reason number", with(core::decode_stop_reason), "3", "invalid type: integer `3`, expected string or map"},
      {"reason array", with(core::decode_stop_reason), R"(["user"])", "invalid type: sequence, expected string or map"},
      {"kind unknown", with(core::decode_permission_kind), R"("camera")",
       "unknown variant `camera`, expected one of `screen-recording`, `accessibility`, `input-monitoring`"},
      {"kind unknown key", with(core::decode_permission_kind), R"({"camera":null})",
       "unknown variant `camera`, expected one of `screen-recording`, `accessibility`, `input-monitoring`"},
      {"kind map with true", with(core::decode_permission_kind), R"({"accessibility":true})",
       "invalid type: boolean `true`, expected unit"},
      {"kind bool", with(core::decode_permission_kind), "false", "invalid type: boolean `false`, expected string or map"},
  };
  // In the enumeration cases, a variant is a case-sensitive string or a map with exactly one key
  // whose value must be null, reported as unit; other JSON types expect string or map. The case
  // name is streamed so that a failure shows which row broke.
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(c.input.c_str()), c.expected) << c.name;
  }
}

// clean_decode_message drops the received value and its colon, so "invalid value: integer `-1`,
// expected u32" becomes "invalid value, expected u32"; a length count is dropped too, and a
// missing-field message is kept whole.
TEST(Decode, CleanedMessagesHideTheReceivedValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {message(u32, "5.0"), "invalid type, expected u32"},
      {message(u32, "-1"), "invalid value, expected u32"},
      {message(core::decode_tracker_settings, "[1]"), "invalid length, expected struct TrackerSettings with 7 elements"},
      {message(core::decode_stop_reason, R"("USER")"),
       "unknown variant, expected one of `user`, `task-change`, `sign-out`, `update-required`, `quit`"},
      {message(core::decode_stop_reason, "{}"), "invalid value, expected map with a single key"},
      {message(core::decode_tracker_settings, "{}"), "missing field `captureIntervalMinMinutes`"},
  };
  for (const auto& [raw, cleaned] : cases) EXPECT_EQ(error::clean_decode_message(raw), cleaned) << raw;
}

TEST(Decode, ReadsRecordValues) {
  // The settings arrive as a positional array inside an object, and taskId is given as null, which
  // reads as nullopt.
  auto request = core::decode_start_tracking_request(json::parse(
      R"({"consent":{"version":"2","acceptedAt":"2026-01-01T00:00:00Z"},"target":)"
      R"({"projectId":"p","projectName":"P","taskId":null,"customTaskName":"own","taskLabel":"t"},)"
      R"("settings":[1,60,7,false,true,"2.0.0","c1"]})"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target.project_id, "p");
  EXPECT_EQ(request->target.task_id, std::nullopt);
  EXPECT_EQ(request->target.custom_task_name, std::optional<std::string>("own"));
  EXPECT_EQ(request->settings.capture_interval_max_minutes, 60u);
  EXPECT_EQ(request->settings.min_activity_threshold, 7u);
  EXPECT_TRUE(request->settings.blur_screenshots);
  EXPECT_EQ(request->settings.config_version, "c1");
  ASSERT_TRUE(request->consent);
  EXPECT_EQ(request->consent->accepted_at, "2026-01-01T00:00:00Z");

  // In array form, a null third element means no consent.
  auto null_consent = core::decode_start_tracking_request(json::parse(R"([["p","P",null,null,"t"],[1,2,3,true,false,"1","x"],null])"));
  ASSERT_TRUE(null_consent);
  EXPECT_FALSE(null_consent->consent);

  // A negative expiry and a blank deviceId are kept exactly as given.
  auto auth = core::decode_core_auth(json::parse(
      R"({"accessToken":"t","expiresAt":-5,"apiBaseUrl":"https://a","userId":"u","organisationId":"o","deviceId":" "})"));
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->expires_at, -5);
  EXPECT_EQ(auth->device_id, " ");

  // The single-key map form gives the same variant as the plain string would.
  EXPECT_EQ(*core::decode_permission_kind(json::parse(R"({"accessibility":null})")), core::PermissionKind::Accessibility);
  EXPECT_EQ(*core::decode_stop_reason(json::parse(R"("update-required")")), core::StopReason::UpdateRequired);
}

TEST(Decode, RefusedUnknownKeysNameTheTable) {
  struct Patch {
    std::optional<bool> a;
    std::optional<std::string> b;
  } p;
  auto read = [&](const char* input) {
    // Refuse turns any key outside the listed fields into an error that names those fields; read
    // returns an empty value on success and the error otherwise.
    return read_record(json::parse(input), {"Patch", UnknownKeys::Refuse},
                       {optional_field("alpha", p.a, boolean), optional_field("beta", p.b, text)});
  };
  EXPECT_EQ(read(R"({"alpha":true,"gamma":1})")->message, "unknown field `gamma`, expected `alpha` or `beta`");
  // the unknown key sorts before a bad value, so it is reported first
  EXPECT_EQ(read(R"({"Zed":1,"alpha":2})")->message, "unknown field `Zed`, expected `alpha` or `beta`");
  // An explicit null is accepted for an optional field.
  EXPECT_FALSE(read(R"({"beta":null})"));
  // The expected list reads "`a` or `b`" for two names, "one of" for three, and a fixed text for
  // none.
  EXPECT_EQ(unknown_field("x", {"a", "b", "c"}).message, "unknown field `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_field("x", {}).message, "unknown field `x`, there are no fields");
}

TEST(Decode, TextMustBeUtf8) {
  // 0xff never occurs in UTF-8; it is stored straight into the json value without parsing, so text
  // itself has to reject it.
  json bad = std::string("ab\xff");
  EXPECT_EQ(text(bad).error().message, "invalid value: text that is not UTF-8, expected a string");
  EXPECT_TRUE(text(json(std::string("caf\xc3\xa9"))));
  EXPECT_FALSE(text(json(std::string("\xed\xa0\x80"))));  // a lone surrogate
}

}  // namespace
}  // namespace velmora::util::decode
