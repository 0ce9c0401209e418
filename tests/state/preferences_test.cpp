/*
 * Tests for loading, encoding, decoding, validating and saving desktop preferences.
 * load_preferences turns preferences.json into DesktopPreferences, repairing or dropping what it
 * can and logging at most one warning; encode_pretty writes the fixed on-disk layout; read_patch
 * turns JSON into a PreferencesPatch, where each field is either absent or a change.
 * save_preferences applies such a patch through a PreferencesStore, an autostart fake and an event
 * sink. The file tests run in a fresh temporary directory, so each test starts with no preferences
 * file, and a CaptureLog created just before the call being checked collects its log records.
 */
#include "harness/temp_dir.h"
#include "state/preferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/capture_log.h"
#include "fakes/fake_autostart.h"
#include "fakes/fakes.h"
#include "util/fs.h"
#include "util/json.h"

namespace velmora::state::preferences {
namespace {

namespace fs = std::filesystem;
using error::ErrorCode;
using fakes::CaptureLog;

// Builds one member of a consents object with a non-empty version and acceptedAt, so in the tests
// that use it only the key decides whether the consent is valid.
std::string consent_json(const std::string& key) {
  return "\"" + key + "\":{\"version\":\"1\",\"acceptedAt\":\"2026-01-01\"}";
}

// Fixture that gives each test its own empty directory; file() is the fixed preferences path
// inside it.
class PreferencesFiles : public ::testing::Test {
 protected:
  fs::path file() const { return dir / "preferences.json"; }
  // The ASSERT inside this void helper returns only from the helper, so a failed write does not by
  // itself stop the calling test.
  void write(const std::string& text) { ASSERT_TRUE(util::write_file_atomic(file(), text).ok()); }
  // Lists the direct entries of the directory, so save tests can check that no temporary or extra
  // file is left next to preferences.json.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }

  // temp must be declared before dir, because members are initialised in declaration order and dir
  // is taken from temp.path().
  fakes::TempDir temp{"velmora-prefs-"};
  fs::path dir = temp.path();
};

TEST_F(PreferencesFiles, LoadRepairsWhatItCanAndWarnsOnce) {
  core::DesktopPreferences minimize_off;
  minimize_off.minimize_to_tray = false;
  core::DesktopPreferences with_email;
  // 320 characters is the accepted limit; the "email at limit" case expects this value kept, while
  // the 321-character case falls back to no email.
  with_email.last_email = std::string(320, 'e');
  struct Case {
    const char* name;
    std::string content;
    core::DesktopPreferences expected;
    const char* warning;  // nullptr: no record
    int dropped;
  };
  // Worked cases: in "bad values", the string rememberMe and the 7 minutes count as 2 dropped
  // while minimizeToTray false survives. In "nulls", startOnLogin and consents count as 2 dropped,
  // but lastEmail null is not counted because that key may be null. Non-objects and trailing text
  // give plain defaults with the JSON warning. Unknown keys, an over-long email, a selection with
  // both task fields, and consent keys with two colons or none are all dropped without any record.
  const Case cases[] = {
      {"empty object", "{}", {}, nullptr, 0},
      {"array", "[]", {}, "preferences.json is not valid JSON; using the defaults", 0},
      {"number", "5", {}, "preferences.json is not valid JSON; using the defaults", 0},
      {"empty file", "", {}, "preferences.json is not valid JSON; using the defaults", 0},
      {"trailing text", "{} x", {}, "preferences.json is not valid JSON; using the defaults", 0},
      {"bad values", R"({"rememberMe":"yes","minimizeToTray":false,"taskReminderMinutes":7})", minimize_off,
       "preferences.json had invalid values; they were reset", 2},
      {"nulls", R"({"startOnLogin":null,"consents":null,"lastEmail":null,"minimizeToTray":false})", minimize_off,
       "preferences.json had invalid values; they were reset", 2},
      {"unknown key", R"({"minimizeToTray":false,"future":1})", minimize_off, nullptr, 0},
      {"email too long", "{\"lastEmail\":\"" + std::string(321, 'e') + "\"}", {}, nullptr, 0},
      {"email at limit", "{\"lastEmail\":\"" + std::string(320, 'e') + "\"}", with_email, nullptr, 0},
      {"both task fields",
       R"({"lastSelection":{"userId":"u","organisationId":"o","projectId":"p","projectName":"P","taskId":"t",)"
       R"("customTaskName":"c","taskLabel":"T"}})",
       {}, nullptr, 0},
      {"bad consent keys", "{\"consents\":{" + consent_json("a:b:c") + "," + consent_json("nocolon") + "}}", {},
       nullptr, 0},
  };
  for (const auto& c : cases) {
    write(c.content);
    // A new CaptureLog for each case, so records from the previous case are not counted.
    CaptureLog log;
    EXPECT_EQ(load_preferences(file()), c.expected) << c.name;
    // A case without a warning expects the log to hold no records at all, not just no record with
    // that text.
    if (!c.warning) {
      EXPECT_TRUE(log.records().empty()) << c.name;
      continue;
    }
    auto found = log.find(c.warning);
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].target, "velmora_desktop_lib::state::preferences");
    // dropped is 0 for the invalid-JSON cases, where nothing is dropped field by field, so the
    // field is checked only when it is non-zero.
    if (c.dropped) {
      EXPECT_EQ(CaptureLog::field(found[0], "dropped"), std::to_string(c.dropped));
    }
  }
}

// Reading through a store when no file exists yields the defaults: four flags on, two off, no
// optional values and no consents. Reading must neither log anything nor create the file.
TEST_F(PreferencesFiles, MissingFileGivesDefaultsSilentlyAndIsNotCreated) {
  PreferencesStore store(file());
  CaptureLog log;
  core::DesktopPreferences defaults = current(store);
  EXPECT_TRUE(defaults.remember_me && defaults.login_automatically && defaults.start_on_login &&
              defaults.minimize_to_tray);
  EXPECT_FALSE(defaults.hide_capture_notifications || defaults.permissions_onboarded);
  EXPECT_FALSE(defaults.task_reminder_minutes || defaults.last_email || defaults.last_selection);
  EXPECT_TRUE(defaults.consents.empty());
  EXPECT_TRUE(log.records().empty());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PreferencesFiles, UnreadableFileGivesDefaultsWithItsKind) {
  // A directory at the file's path makes the read fail with something other than a missing file,
  // so the loader uses the defaults and logs one record whose kind field is filled in.
  fs::create_directories(file());
  CaptureLog log;
  EXPECT_EQ(load_preferences(file()), core::DesktopPreferences{});
  auto found = log.find("could not read preferences.json; using the defaults");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(CaptureLog::field(found[0], "kind").empty());
}

// 502 keys run from u1000:o to u1501:o. All keys have the same length, so string order matches
// numeric order. Keeping the 500 largest drops u1000 and u1001, so begin() is u1002:o and rbegin()
// is u1501:o.
TEST_F(PreferencesFiles, KeepsTheFiveHundredLargestConsentKeys) {
  std::string consents;
  for (int i = 0; i < 502; ++i) {
    if (i) consents += ",";
    consents += consent_json("u" + std::to_string(1000 + i) + ":o");
  }
  write("{\"consents\":{" + consents + "}}");
  auto prefs = load_preferences(file());
  ASSERT_EQ(prefs.consents.size(), 500u);
  EXPECT_EQ(prefs.consents.begin()->first, "u1002:o");
  EXPECT_EQ(prefs.consents.rbegin()->first, "u1501:o");
}

TEST(PreferencesLayout, IsPrettyWithKeysInOrder) {
  core::DesktopPreferences p;
  p.task_reminder_minutes = 15;
  p.last_email = "\xC3\xA9\"\\\x01\x7f";
  // The positional fields are userId, organisationId, projectId, projectName, taskId,
  // customTaskName and taskLabel, in the order they appear in the expected JSON.
  p.last_selection = core::LastSelection{"u", "o", "p", "P", std::string("t"), std::nullopt, "T"};
  p.consents["u:o"] = core::TrackingConsent{"1", "2026-01-01T00:00:00Z"};
  EXPECT_EQ(*encode_pretty(p),
            "{\n"
            "  \"rememberMe\": true,\n"
            "  \"loginAutomatically\": true,\n"
            "  \"startOnLogin\": true,\n"
            "  \"minimizeToTray\": true,\n"
            "  \"hideCaptureNotifications\": false,\n"
            "  \"taskReminderMinutes\": 15,\n"
            "  \"lastEmail\": \"\xC3\xA9\\\"\\\\\\u0001\x7f\",\n"
            "  \"lastSelection\": {\n"
            "    \"userId\": \"u\",\n"
            "    \"organisationId\": \"o\",\n"
            "    \"projectId\": \"p\",\n"
            "    \"projectName\": \"P\",\n"
            "    \"taskId\": \"t\",\n"
            "    \"customTaskName\": null,\n"
            "    \"taskLabel\": \"T\"\n"
            "  },\n"
            "  \"consents\": {\n"
            "    \"u:o\": {\n"
            "      \"version\": \"1\",\n"
            "      \"acceptedAt\": \"2026-01-01T00:00:00Z\"\n"
            "    }\n"
            "  },\n"
            "  \"permissionsOnboarded\": false\n"
            "}");
  // An empty consents map is written inline as {} rather than on separate lines.
  EXPECT_NE(encode_pretty(core::DesktopPreferences{})->find("\"consents\": {},"), std::string::npos);
}

// Patch fields are nested optionals. Null on a flag such as rememberMe, or on consents, means
// leave unchanged (outer empty). Null on a nullable field such as lastEmail or taskReminderMinutes
// means clear it (outer set, inner empty). A key that is missing stays unchanged.
TEST(PreferencesPatchDecoding, FollowsTheNullRulesPerKey) {
  auto patch = read_patch(util::json::parse(
      R"({"rememberMe":null,"minimizeToTray":false,"lastEmail":null,"taskReminderMinutes":null,"consents":null})"));
  ASSERT_TRUE(patch.ok()) << patch.error();
  EXPECT_FALSE(patch->remember_me.has_value());
  EXPECT_EQ(patch->minimize_to_tray, false);
  ASSERT_TRUE(patch->last_email.has_value());
  EXPECT_FALSE(patch->last_email->has_value());
  ASSERT_TRUE(patch->task_reminder_minutes.has_value());
  EXPECT_FALSE(patch->task_reminder_minutes->has_value());
  EXPECT_FALSE(patch->consents.has_value());
  EXPECT_FALSE(patch->last_selection.has_value());

  struct Case {
    const char* json;
    const char* message;
  };
  // Reminder minutes must be one of the listed values. A wrong type or a negative number is
  // refused with the decoder's own type message rather than the range message.
  const Case refused[] = {
      {R"({"taskReminderMinutes":7})", "taskReminderMinutes must be 0, 5, 10, 15, 30 or 60"},
      {R"({"taskReminderMinutes":"5"})", "invalid type: string \"5\", expected u32"},
      {R"({"taskReminderMinutes":-5})", "invalid value: integer `-5`, expected u32"},
      {R"({"rememberMe":1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : refused) {
    auto got = read_patch(util::json::parse(c.json));
    ASSERT_FALSE(got.ok()) << c.json;
    EXPECT_EQ(got.error(), c.message);
  }
  // Unlike loading, which ignores unknown keys, a patch with an unknown key is refused.
  // rfind(prefix, 0) == 0 checks only that the message starts with the given text.
  auto unknown = read_patch(util::json::parse(R"({"theme":"dark"})"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().rfind("unknown field `theme`, expected one of `rememberMe`", 0), 0u) << unknown.error();
}

TEST(PreferenceRules, RefuseWithTheirMessagesInOrder) {
  // Maps a passing check to an empty string and a failing one to its message, so each case
  // compares a single string.
  auto message = [](const std::optional<core::LastSelection>& s) {
    auto r = validate_last_selection(s);
    return r ? std::string() : r.error().message();
  };
  // good uses customTaskName with no taskId, so each case below changes one field and triggers
  // exactly one rule.
  const core::LastSelection good{"u", "o", "p", "P", std::nullopt, std::string("Custom"), "T"};
  auto with = [&](auto change) {
    core::LastSelection s = good;
    change(s);
    return s;
  };
  EXPECT_EQ(message(good), "");
  // A whitespace-only projectId and a 129-character userId both fail the first rule, so ids are
  // refused when blank or longer than 128 characters.
  EXPECT_EQ(message(with([](auto& s) { s.project_id = " "; })), "lastSelection needs userId, organisationId and projectId");
  EXPECT_EQ(message(with([](auto& s) { s.user_id = std::string(129, 'u'); })),
            "lastSelection needs userId, organisationId and projectId");
  EXPECT_EQ(message(with([](auto& s) { s.task_id = "t"; })), "lastSelection: taskId and customTaskName are exclusive");
  // The comma operator resets customTaskName before setting taskId, so the exclusivity rule does
  // not fire first and the newline check is reached.
  EXPECT_EQ(message(with([](auto& s) { s.custom_task_name.reset(), s.task_id = "t\n"; })),
            "lastSelection.taskId is invalid");
  EXPECT_EQ(message(with([](auto& s) { s.custom_task_name = "  "; })),
            "lastSelection.customTaskName must be 1 to 1000 characters");
  EXPECT_EQ(message(with([](auto& s) { s.task_label = std::string(1001, 'x'); })),
            "lastSelection names must be at most 1000 characters");
  // An empty email passes, while a tab counts as a control character and gets the combined length
  // and control-character message.
  EXPECT_TRUE(validate_last_email(std::string()).ok());
  EXPECT_EQ(validate_last_email(std::string("a\tb")).error().message(),
            "lastEmail must be at most 320 characters, without control characters");
  // A consent needs a non-blank userId before the colon and a non-blank version; acceptedAt is
  // refused at 101 characters.
  EXPECT_TRUE(is_valid_consent("u:o", {"1", "x"}));
  EXPECT_FALSE(is_valid_consent("u:o", {" ", "x"}));
  EXPECT_FALSE(is_valid_consent(":o", {"1", "x"}));
  EXPECT_FALSE(is_valid_consent("u:o", {"1", std::string(101, 'x')}));
}

// Save fixture: save() decodes the JSON with read_patch and value(), so the given JSON must be a
// valid patch, then calls save_preferences with the shared store, autostart fake and event sink.
class PreferencesSave : public PreferencesFiles {
 protected:
  PreferencesPatch patch_of(const char* json) { return read_patch(util::json::parse(json)).value(); }
  error::BridgeResult<core::DesktopPreferences> save(const char* json) {
    return save_preferences(*store, autostart, events, patch_of(json));
  }
  std::unique_ptr<PreferencesStore> store;
  fakes::FakeAutostart autostart;
  fakes::RecordingEventSink events;

  // The store is built in SetUp on this test's file path, which does not exist yet.
  void SetUp() override {
    PreferencesFiles::SetUp();
    store = std::make_unique<PreferencesStore>(file());
  }
};

// A single-field save runs only that field's hook, once, with the new value. It rewrites the file
// as exactly encode_pretty of the result, sends one preferences event and updates the store's
// current value, leaving no other files behind.
TEST_F(PreferencesSave, OneFieldRewritesTheFileRunsItsHookAndEmitsOnce) {
  auto saved = save(R"({"minimizeToTray":false})");
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved->minimize_to_tray);
  EXPECT_EQ(autostart.minimize_calls, std::vector<bool>{false});
  EXPECT_TRUE(autostart.hide_calls.empty());
  EXPECT_TRUE(autostart.set_calls.empty());
  EXPECT_EQ(*util::read_file(file()), *encode_pretty(*saved));
  EXPECT_EQ(events.names(), std::vector<std::string>{"velmora://preferences"});
  EXPECT_EQ(current(*store), *saved);
  EXPECT_EQ(names(), std::vector<std::string>{"preferences.json"});
}

// Saving to a path whose parent folders do not exist creates them.
TEST_F(PreferencesSave, FirstSaveMakesTheMissingFolder) {
  const fs::path nested = dir / "config" / "com.velmora.desktop" / "preferences.json";
  PreferencesStore fresh(nested);
  auto saved = save_preferences(fresh, autostart, events, patch_of(R"({"rememberMe":false})"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*util::read_file(nested), *encode_pretty(*saved));
}

// After rememberMe is set to false, a later null for it keeps false, while null on lastEmail
// clears it.
TEST_F(PreferencesSave, NullClearsNullableKeysButLeavesFlags) {
  ASSERT_TRUE(save(R"({"lastEmail":"a@b.c","rememberMe":false})").ok());
  auto saved = save(R"({"lastEmail":null,"rememberMe":null})");
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved->last_email.has_value());
  EXPECT_FALSE(saved->remember_me);
}

// The consents map is replaced whole, never merged. 501 entries are refused with InvalidArgument
// and the old entry stays; 500 are accepted and old:o is gone; {} empties the map; an invalid key
// is refused with the format message.
TEST_F(PreferencesSave, ConsentsAreReplacedWholeUpToFiveHundred) {
  ASSERT_TRUE(save(("{\"consents\":{" + consent_json("old:o") + "}}").c_str()).ok());
  std::string many;
  for (int i = 0; i < 501; ++i) many += (i ? "," : "") + consent_json("u" + std::to_string(i) + ":o");
  CaptureLog log;
  auto refused = save(("{\"consents\":{" + many + "}}").c_str());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), error::BridgeError::make(ErrorCode::InvalidArgument, "too many consents"));
  EXPECT_EQ(current(*store).consents.count("old:o"), 1u);

  // rfind finds the comma before the last member, u500, so the cut leaves exactly u0 to u499.
  many = many.substr(0, many.rfind(",\"u"));  // 500
  auto saved = save(("{\"consents\":{" + many + "}}").c_str());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->consents.size(), 500u);
  EXPECT_EQ(saved->consents.count("old:o"), 0u);
  EXPECT_TRUE(save(R"({"consents":{}})")->consents.empty());
  auto bad = save(("{\"consents\":{" + consent_json("a:b:c") + "}}").c_str());
  EXPECT_EQ(bad.error().message(),
            "consents: keys are \"{userId}:{organisationId}\" with a non-empty version and acceptedAt");
}

// The second save changes startOnLogin and minimizeToTray together. Because autostart refuses the
// change, the whole save fails: the file, the stored value and the events stay as they were, and
// minimizeToTray is not applied either.
TEST_F(PreferencesSave, RefusedStartOnLoginChangesNothing) {
  autostart.enabled = true;
  ASSERT_TRUE(save(R"({"startOnLogin":true})").ok());
  EXPECT_TRUE(autostart.set_calls.empty());  // same as stored
  const std::string before = *util::read_file(file());
  events.clear();
  autostart.refuse_set = true;
  auto saved = save(R"({"startOnLogin":false,"minimizeToTray":false})");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), error::BridgeError::make(ErrorCode::Internal, "could not change start on login"));
  EXPECT_EQ(*util::read_file(file()), before);
  EXPECT_TRUE(current(*store).start_on_login);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(PreferencesSave, FailedWriteRevertsStartOnLoginAndKeepsTheOldValues) {
  // A non-empty directory at the file's path makes the atomic write fail after the autostart
  // change has already been applied.
  fs::create_directories(file() / "inner");  // a folder where the file must go
  autostart.enabled = true;
  CaptureLog log;
  auto saved = save(R"({"startOnLogin":false,"hideCaptureNotifications":true})");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), error::BridgeError::make(ErrorCode::Internal, "could not save the preferences"));
  // The autostart change is made first (false) and then undone (true) when the write fails,
  // leaving autostart enabled as before.
  EXPECT_EQ(autostart.set_calls, (std::vector<bool>{false, true}));
  EXPECT_EQ(autostart.enabled, true);
  EXPECT_EQ(log.find("could not write preferences.json").size(), 1u);
  EXPECT_TRUE(current(*store).start_on_login);
  EXPECT_FALSE(current(*store).hide_capture_notifications);
  // The hide hook runs only after a successful write, so it is never called here.
  EXPECT_TRUE(autostart.hide_calls.empty());
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(names(), std::vector<std::string>{"preferences.json"});
}

TEST_F(PreferencesSave, InvalidPatchValuesAreRefusedBeforeAnythingHappens) {
  // The control character in lastEmail is refused before anything happens: autostart is not
  // touched and no file is written, even though startOnLogin is part of the same patch.
  auto saved = save(R"({"startOnLogin":false,"lastEmail":"a\u0007b"})");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code(), ErrorCode::InvalidArgument);
  EXPECT_TRUE(autostart.set_calls.empty());
  EXPECT_FALSE(fs::exists(file()));
}

// Each failing hook leaves its own log record, but the save still succeeds and still sends its
// single event.
TEST_F(PreferencesSave, HookFailuresAreOnlyLogged) {
  autostart.refuse_hooks = true;
  CaptureLog log;
  auto saved = save(R"({"minimizeToTray":false,"hideCaptureNotifications":true})");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(log.find("minimizeToTray hook failed").size(), 1u);
  EXPECT_EQ(log.find("hideCaptureNotifications hook failed").size(), 1u);
  EXPECT_EQ(events.events().size(), 1u);
}

}  // namespace
}  // namespace velmora::state::preferences
