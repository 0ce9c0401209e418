/*
 * Tests for the kept session: its compact JSON form, the field rules, and the KeptSession slot
 * that remembers what load_kept_session, save_kept_session and clear_kept_session have learned
 * from a KeychainStore. The store is backed by FakeCredentials, whose entry, read and write
 * counters and failure switches let each test script the keychain's answers. A slot starts Unread
 * and reads the store on the first load. A successful answer is kept, so later loads do not read
 * again; a failed read is not kept, so the next load reads again. A new KeptSession stands for a
 * restarted process.
 */
#include "state/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness/capture_log.h"
#include "fakes/fake_credentials.h"
#include "state/session_keychain.h"
#include "util/json.h"

namespace velmora::state::session {
namespace {

using error::ErrorCode;
using fakes::CaptureLog;
using fakes::FakeCredentials;

// A distinctive token, so expect_no_token_logged can search every log message and field for it.
constexpr char kToken[] = "rt-secret-0123456789";

StoredSession sample() {
  return {kToken, "2027-01-01T00:00:00Z", "ana@example.com", "u1", "o1", "Acme", "d1"};
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The fake is shared between the fixture and the KeychainStore, so tests can set and inspect the
// very entry the store uses.
struct SessionFixture : ::testing::Test {
  std::shared_ptr<FakeCredentials> store = std::make_shared<FakeCredentials>();
  KeychainStore keychain{store};
  KeptSession slot;
  CaptureLog log;

  // Checks each record's message and the text form of each of its fields for the token.
  void expect_no_token_logged() {
    for (const auto& r : log.records()) {
      EXPECT_EQ(r.message.find(kToken), std::string::npos) << r.message;
      for (const auto& f : r.fields) EXPECT_EQ(diag::field_text(f.value).find(kToken), std::string::npos);
    }
  }
};

// Keys follow the struct's declared order with no spaces, and decoding accepts whitespace around
// the object.
TEST(StoredSessionJson, IsCompactWithKeysInDeclaredOrderAndReadsBack) {
  auto text = encode_session(sample());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"refreshToken":"rt-secret-0123456789","refreshExpiresAt":"2027-01-01T00:00:00Z",)"
            R"("email":"ana@example.com","userId":"u1","organisationId":"o1","organisationName":"Acme",)"
            R"("deviceId":"d1"})");
  auto back = decode_session(" \n" + *text + "\t ");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, sample());
}

// Refused: text that is not JSON, a second value after the object, an array, a missing deviceId,
// and a non-string refreshToken.
TEST(StoredSessionJson, RefusesWhatIsNotExactlyOneSessionObject) {
  const std::string good = *encode_session(sample());
  const std::string cases[] = {
      "not json",
      good + " {}",
      "[]",
      R"({"refreshToken":"r","refreshExpiresAt":"","email":"","userId":"u","organisationId":"o","organisationName":""})",
      R"({"refreshToken":1,"refreshExpiresAt":"","email":"","userId":"u","organisationId":"o","organisationName":"","deviceId":"d"})",
  };
  for (const auto& text : cases) EXPECT_FALSE(decode_session(text).ok()) << text;
  // Dropping the final brace and appending a member shows that an unknown key is ignored.
  auto extra = decode_session(good.substr(0, good.size() - 1) + R"(,"other":5})");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(*extra, sample());
}

// Each case changes one field of the valid sample through a member pointer. A field made only of
// whitespace counts as empty, and email and refreshExpiresAt may be empty. The length limit counts
// characters, not bytes: 4096 two-byte sequences (8192 bytes) pass, while 4097 of them, or 4097
// ASCII characters, fail.
TEST(ValidateSession, AppliesTheRulesInOrder) {
  struct Case {
    std::string StoredSession::*field;
    std::string value;
    const char* message;  // nullptr: valid
  };
  const Case cases[] = {
      {&StoredSession::refresh_token, " \t\u3000", "refreshToken is required"},
      {&StoredSession::user_id, "  ", "userId, organisationId and deviceId are required"},
      {&StoredSession::organisation_id, "", "userId, organisationId and deviceId are required"},
      {&StoredSession::device_id, "\n", "userId, organisationId and deviceId are required"},
      {&StoredSession::organisation_name, repeat("\xC3\xA9", 4097), "a session field is too long"},
      {&StoredSession::refresh_token, repeat("x", 4097), "a session field is too long"},
      {&StoredSession::organisation_name, repeat("\xC3\xA9", 4096), nullptr},
      {&StoredSession::email, "", nullptr},
      {&StoredSession::refresh_expires_at, "", nullptr},
  };
  for (const auto& c : cases) {
    StoredSession s = sample();
    s.*c.field = c.value;
    auto result = validate_session(s);
    if (!c.message) {
      EXPECT_TRUE(result.ok()) << c.value.size();
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error(), error::BridgeError::make(ErrorCode::InvalidArgument, c.message));
  }
}

// With no entry, the first load reads once and answers none; the second load answers from the
// slot, so reads stays 1. A save without persist leaves the store empty but still puts the session
// in the slot, which the next load returns without logging.
TEST_F(SessionFixture, NoEntryLoadsNullOnceAndSaveWithoutPersistLeavesTheStoreEmpty) {
  auto first = load_kept_session(slot, keychain);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->has_value());
  EXPECT_EQ(store->last_target, "session.com.velmora.desktop");
  ASSERT_TRUE(load_kept_session(slot, keychain).ok());
  EXPECT_EQ(store->reads, 1);

  ASSERT_TRUE(save_kept_session(slot, keychain, sample(), false).ok());
  EXPECT_FALSE(store->entry.has_value());
  EXPECT_EQ(**load_kept_session(slot, keychain), sample());
  EXPECT_TRUE(log.records().empty());
}

TEST_F(SessionFixture, SavedSessionIsTheCredentialTextAndSurvivesANewProcess) {
  ASSERT_TRUE(save_kept_session(slot, keychain, sample(), true).ok());
  EXPECT_EQ(store->entry, *encode_session(sample()));

  // A fresh slot has read nothing, so this load must come from the stored text.
  KeptSession next_process;
  auto loaded = load_kept_session(next_process, keychain);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(**loaded, sample());
}

TEST_F(SessionFixture, InvalidEntriesAreRemovedAndAnsweredAsNone) {
  StoredSession blank_token = sample();
  blank_token.refresh_token = "   ";
  const std::string entries[] = {
      "{not json",
      R"({"refreshToken":"r","refreshExpiresAt":"","email":"","userId":"u","organisationId":"o","organisationName":""})",
      *encode_session(blank_token),
  };
  // Each entry is loaded with a fresh slot. The entry is deleted, logged once, and the slot ends
  // in monostate, the known no-session state.
  for (const auto& text : entries) {
    KeptSession fresh;
    CaptureLog records;
    store->entry = text;
    auto loaded = load_kept_session(fresh, keychain);
    ASSERT_TRUE(loaded.ok()) << text;
    EXPECT_FALSE(loaded->has_value());
    EXPECT_FALSE(store->entry.has_value()) << text;
    EXPECT_EQ(records.find("the kept session in the keychain was invalid; removing it").size(), 1u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(fresh.state()));
  }
}

// Content that is not text gets its own "unreadable" record instead of the "invalid" one.
TEST_F(SessionFixture, UnreadableEntryIsRemovedWithItsOwnRecord) {
  store->entry = "x";
  store->entry_not_text = true;
  auto loaded = load_kept_session(slot, keychain);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_FALSE(store->entry.has_value());
  EXPECT_EQ(log.find("the kept session in the keychain was unreadable; removing it").size(), 1u);
  EXPECT_TRUE(log.find("the kept session in the keychain was invalid; removing it").empty());
}

// A failed removal is logged with the failure's text in the error field, yet the load still
// answers none.
TEST_F(SessionFixture, FailedRemovalOfAnInvalidEntryIsLoggedAndStillAnswersNone) {
  store->entry = "{}";
  store->erase_fails = FakeCredentials::Failure{KeychainFailureKind::Ambiguous, ""};
  auto loaded = load_kept_session(slot, keychain);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  auto records = log.find("could not remove the invalid kept session");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(CaptureLog::field(records[0], "error"), "several keychain entries match");
}

// Platform and NoStorageAccess failures are logged at Warn with their detail; Ambiguous and
// Invalid are only returned. After a failed read the slot stays unread, so the next load reads
// again and reads reaches 2.
TEST_F(SessionFixture, StoreFailuresMapToTheirMessagesAndLoadTriesAgain) {
  struct Case {
    KeychainFailureKind kind;
    const char* message;
    const char* record;  // nullptr: not logged
  };
  const Case cases[] = {
      {KeychainFailureKind::Platform, "no keychain or secret service", "the keychain failed"},
      {KeychainFailureKind::NoStorageAccess, "the keychain is locked or can't be accessed",
       "the keychain can't be accessed"},
      {KeychainFailureKind::Ambiguous, "several keychain entries match", nullptr},
      {KeychainFailureKind::Invalid, "keychain attribute invalid: target", nullptr},
  };
  for (const auto& c : cases) {
    KeptSession fresh;
    CaptureLog records;
    store->entry = *encode_session(sample());
    store->reads = 0;
    // For Invalid, the detail is the attribute's name and appears in the message, as "keychain
    // attribute invalid: target".
    store->read_fails = FakeCredentials::Failure{c.kind, c.kind == KeychainFailureKind::Invalid ? "target" : "boom"};
    auto loaded = load_kept_session(fresh, keychain);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), error::BridgeError::make(ErrorCode::KeychainUnavailable, c.message));
    if (c.record) {
      auto found = records.find(c.record);
      ASSERT_EQ(found.size(), 1u) << c.record;
      EXPECT_EQ(found[0].level, diag::Level::Warn);
      EXPECT_EQ(found[0].target, "velmora_desktop_lib::state::session");
      EXPECT_EQ(CaptureLog::field(found[0], "detail"), "boom");
    } else {
      EXPECT_TRUE(records.records().empty());
    }
    store->read_fails.reset();
    auto again = load_kept_session(fresh, keychain);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(**again, sample());
    EXPECT_EQ(store->reads, 2);
  }
}

// A name of 1300 characters alone exceeds the 1280 UTF-16-unit limit. The save fails, but the slot
// keeps the new session, and the older user's entry is deleted. The refusal is logged with
// persist=true and without the token.
TEST_F(SessionFixture, TooLongForTheStoreStaysInMemoryAndRemovesThePreviousEntry) {
  ASSERT_TRUE(save_kept_session(slot, keychain, sample(), true).ok());
  StoredSession big = sample();
  big.user_id = "u2";
  big.organisation_name = repeat("n", 1300);
  auto saved = save_kept_session(slot, keychain, big, true);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), error::BridgeError::make(ErrorCode::KeychainUnavailable,
                                                    "keychain attribute too long: password encoded as UTF-16"));
  EXPECT_EQ(**load_kept_session(slot, keychain), big);
  // The earlier user's session must not come back at the next start.
  EXPECT_FALSE(store->entry.has_value());
  auto refused = log.find("the keychain refused the session");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(CaptureLog::field(refused[0], "persist"), "true");
  expect_no_token_logged();
}

// The sample is ASCII, so base counts both bytes and units. For example, with base 200, 540
// four-byte sequences add 1080 units to reach 1280 and are accepted; "ab" plus one more sequence
// adds 4 units and is refused.
TEST_F(SessionFixture, SecretLimitCountsUtf16Units) {
  // Overhead of the JSON keys and the other fields, then fill up to the limit.
  StoredSession s = sample();
  s.organisation_name.clear();
  const std::size_t base = encode_session(s)->size();
  s.organisation_name = repeat("\xF0\x9F\x98\x80", (1280 - base) / 2);  // two units each
  EXPECT_LE(utf16_units(*encode_session(s)), 1280u);
  EXPECT_TRUE(save_kept_session(slot, keychain, s, true).ok());
  s.organisation_name += "ab\xF0\x9F\x98\x80";
  EXPECT_FALSE(save_kept_session(slot, keychain, s, true).ok());
}

// Without persist, a store that cannot be reached (Platform) is ignored, but Ambiguous is returned
// as a refusal logged with persist=false. In both cases the slot keeps the session.
TEST_F(SessionFixture, SaveWithoutPersistIgnoresAnUnusableStoreButNotARefusal) {
  store->entry = "old";
  store->erase_fails = FakeCredentials::Failure{KeychainFailureKind::Platform, "no bus"};
  EXPECT_TRUE(save_kept_session(slot, keychain, sample(), false).ok());

  store->erase_fails = FakeCredentials::Failure{KeychainFailureKind::Ambiguous, ""};
  auto saved = save_kept_session(slot, keychain, sample(), false);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), error::BridgeError::make(ErrorCode::KeychainUnavailable, "several keychain entries match"));
  EXPECT_EQ(CaptureLog::field(log.find("the keychain refused the session").at(0), "persist"), "false");
  EXPECT_EQ(**load_kept_session(slot, keychain), sample());
}

// A session that fails validation writes nothing (writes stays at the first save's 1) and leaves
// the slot with the earlier session.
TEST_F(SessionFixture, InvalidSessionChangesNothing) {
  ASSERT_TRUE(save_kept_session(slot, keychain, sample(), true).ok());
  StoredSession bad = sample();
  bad.device_id = " ";
  auto saved = save_kept_session(slot, keychain, bad, true);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code(), ErrorCode::InvalidArgument);
  EXPECT_EQ(store->writes, 1);
  EXPECT_EQ(**load_kept_session(slot, keychain), sample());
}

// Bytes that are not valid UTF-8 make encoding fail as Internal, and the slot stays Unread, so
// nothing is cached.
TEST_F(SessionFixture, InvalidUtf8CannotBeEncoded) {
  StoredSession bad = sample();
  bad.email = "\xff\xfe";
  auto saved = save_kept_session(slot, keychain, bad, true);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), error::BridgeError::make(ErrorCode::Internal, "could not encode the session"));
  EXPECT_TRUE(std::holds_alternative<KeptSession::Unread>(slot.state()));
}

// When deletion fails, the failure is logged but the slot still records no session, so the next
// load answers none without reading the store. A second clear tries the deletion again even though
// the slot already holds none, and this time removes the entry.
TEST_F(SessionFixture, ClearAlwaysEndsWithNoSessionEvenWhenTheStoreKeepsIt) {
  store->entry = *encode_session(sample());
  store->erase_fails = FakeCredentials::Failure{KeychainFailureKind::Platform, "no bus"};
  clear_kept_session(slot, keychain);
  EXPECT_EQ(log.find("could not delete the kept session from the keychain").size(), 1u);
  auto loaded = load_kept_session(slot, keychain);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(store->reads, 0);

  store->erase_fails.reset();
  clear_kept_session(slot, keychain);
  EXPECT_FALSE(store->entry.has_value());
}

}  // namespace
}  // namespace velmora::state::session
