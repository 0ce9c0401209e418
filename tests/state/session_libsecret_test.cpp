// The kept session against a real Secret Service (GNOME Keyring on a private
// bus; see with-secret-service.sh). Skipped when not run through it.
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/capture_log.h"
#include "state/session.h"
#include "state/session_keychain.h"

// Used to copy this process's environment into the child processes started by run_child.
extern char** environ;

namespace velmora::state::session {
namespace {

using error::ErrorCode;

// The organisation name ends with non-ASCII bytes, so a save and reload through the real keyring
// also checks multibyte text.
StoredSession keyring_session() {
  return {"rt-real-keyring", "2027-01-01T00:00:00Z", "ana@example.com", "u1", "o1", "Acme \xC3\x9F", "d1"};
}

// The store tests run only when this variable is exactly "1".
bool on_private_keyring() {
  const char* v = std::getenv("VELMORA_SECRET_SERVICE");
  return v && std::string(v) == "1";
}

// Set only in processes started by run_child; its value is the role that Load checks.
const char* child_role() { return std::getenv("VELMORA_SECRET_SERVICE_CHILD"); }

// Runs one test of this program in a new process, as a restart would.
int run_child(const std::string& test, const std::string& role, const std::vector<std::string>& extra_env = {}) {
  // Copies the environment, leaving out each variable that extra_env sets again, so the child sees
  // the new value instead of two entries.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    // The compared prefix includes the '=', so an entry like NAMEX=... is not taken for NAME=.
    for (const auto& x : extra_env) replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    if (!replaced) env_text.push_back(entry);
  }
  env_text.push_back("VELMORA_SECRET_SERVICE_CHILD=" + role);
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Runs this same test binary again, restricted by the filter to the single named test.
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  // -1 stands for both a failed spawn and a child that did not exit normally; otherwise the
  // child's exit code is returned, 0 when its test passed.
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the entry straight from the platform credentials, past KeptSession and KeychainStore, so
// tests see what is really stored.
util::Result<std::string, KeychainFailure> raw_read() {
  return platform_credentials()->read(*keychain_entry());
}

class SecretServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped unless running in the private keyring and not as a child; then any leftover entry is
    // removed, so each test starts with none.
    if (!on_private_keyring() || child_role()) GTEST_SKIP() << "needs with-secret-service.sh";
    KeychainStore store;
    ASSERT_TRUE(store.remove().ok());
  }
  KeychainStore keychain;
  KeptSession slot;
};

class SecretServiceChild : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests do nothing in a plain run; they are meant to be started one at a time by
    // run_child.
    if (!child_role()) GTEST_SKIP() << "runs only as a child of a SecretService test";
  }
};

TEST_F(SecretServiceChild, Save) {
  KeychainStore keychain;
  KeptSession slot;
  ASSERT_TRUE(save_kept_session(slot, keychain, keyring_session(), true).ok());
}

// The role "expect-none" expects no session; any other role expects exactly keyring_session().
TEST_F(SecretServiceChild, Load) {
  KeychainStore keychain;
  KeptSession slot;
  auto loaded = load_kept_session(slot, keychain);
  ASSERT_TRUE(loaded.ok());
  if (std::string(child_role()) == "expect-none") {
    EXPECT_FALSE(loaded->has_value());
  } else {
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, keyring_session());
  }
}

// Started with a session bus address that points nowhere. Loading fails as unavailable with one
// record, and a save without persist still succeeds.
TEST_F(SecretServiceChild, NoServiceIsUnavailable) {
  KeychainStore keychain;
  KeptSession slot;
  fakes::CaptureLog log;
  auto loaded = load_kept_session(slot, keychain);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), error::BridgeError::make(ErrorCode::KeychainUnavailable, "no keychain or secret service"));
  EXPECT_EQ(log.find("the keychain failed").size(), 1u);
  // Without a store there is nothing to remove: not an error.
  EXPECT_TRUE(save_kept_session(slot, keychain, keyring_session(), false).ok());
}

// Saving and loading happen in two separate child processes, so the reload cannot come from any
// in-memory slot. In between, the raw entry must equal encode_session's text exactly.
TEST_F(SecretServiceStore, SessionSurvivesARestartWithTheSameText) {
  ASSERT_EQ(run_child("SecretServiceChild.Save", "save"), 0);
  auto raw = raw_read();
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, *encode_session(keyring_session()));
  EXPECT_EQ(run_child("SecretServiceChild.Load", "expect-session"), 0);
}

// Saving without persist deletes the existing entry, and a new process then finds no session.
TEST_F(SecretServiceStore, SaveWithoutPersistRemovesTheEntry) {
  ASSERT_TRUE(save_kept_session(slot, keychain, keyring_session(), true).ok());
  ASSERT_TRUE(raw_read().ok());
  ASSERT_TRUE(save_kept_session(slot, keychain, keyring_session(), false).ok());
  ASSERT_FALSE(raw_read().ok());
  EXPECT_EQ(raw_read().error().kind, KeychainFailureKind::NoEntry);
  EXPECT_EQ(run_child("SecretServiceChild.Load", "expect-none"), 0);
}

TEST_F(SecretServiceStore, ClearRemovesTheEntry) {
  ASSERT_TRUE(save_kept_session(slot, keychain, keyring_session(), true).ok());
  clear_kept_session(slot, keychain);
  EXPECT_EQ(raw_read().error().kind, KeychainFailureKind::NoEntry);
}

// An entry that is text but not a full session is logged as invalid and deleted.
TEST_F(SecretServiceStore, JunkIsRemovedAndAnsweredAsNone) {
  ASSERT_TRUE(platform_credentials()->write(*keychain_entry(), "{\"refreshToken\":\"x\"}").ok());
  fakes::CaptureLog log;
  auto loaded = load_kept_session(slot, keychain);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(log.find("the kept session in the keychain was invalid; removing it").size(), 1u);
  EXPECT_EQ(raw_read().error().kind, KeychainFailureKind::NoEntry);
}

TEST_F(SecretServiceStore, SecretThatIsNotTextIsRemovedAsUnreadable) {
  // The lookup ignores the schema name and matches only the service and account attributes, the
  // ones under which the loader finds the entry here, since it reports this entry as unreadable.
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic", SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  // The length is passed explicitly because the bytes include a NUL, where a string-length count
  // would stop.
  SecretValue* value = secret_value_new("\xff\xfe\x00x", 4, "application/octet-stream");
  GError* error = nullptr;
  secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "junk", value, nullptr, &error, "service",
                                    "com.velmora.desktop", "account", "session", nullptr);
  secret_value_unref(value);
  ASSERT_EQ(error, nullptr);
  fakes::CaptureLog log;
  auto loaded = load_kept_session(slot, keychain);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(log.find("the kept session in the keychain was unreadable; removing it").size(), 1u);
  EXPECT_EQ(raw_read().error().kind, KeychainFailureKind::NoEntry);
}

TEST_F(SecretServiceStore, NoSecretServiceOnTheBusIsUnavailable) {
  // Only the child's bus address changes, so the parent keeps its connection to the private
  // keyring.
  EXPECT_EQ(run_child("SecretServiceChild.NoServiceIsUnavailable", "no-service",
                      {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmora-bus"}),
            0);
}

}  // namespace
}  // namespace velmora::state::session

namespace velmora::state::session {
namespace {

// Locks every collection of the keyring; unlocking would need a prompt that
// no one can answer here.
void lock_keyring() {
  // Connects with collections loaded, locks all of them in one call, then frees the list, each
  // collection and the service. ASSERT in this void helper returns only from the helper.
  GError* error = nullptr;
  ::SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_EQ(error, nullptr);
  GList* collections = secret_service_get_collections(service);
  secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  ASSERT_EQ(error, nullptr);
}

// Writes an entry, locks the keyring, then checks that both load and save with persist fail as
// unavailable with the locked message, with one log record for the load.
TEST_F(SecretServiceChild, LockedKeyring) {
  KeychainStore keychain;
  ASSERT_TRUE(keychain.save("{}").ok());
  lock_keyring();
  KeptSession slot;
  fakes::CaptureLog log;
  auto loaded = load_kept_session(slot, keychain);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(),
            error::BridgeError::make(ErrorCode::KeychainUnavailable, "the keychain is locked or can't be accessed"));
  EXPECT_EQ(log.find("the keychain can't be accessed").size(), 1u);
  auto saved = save_kept_session(slot, keychain, keyring_session(), true);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code(), ErrorCode::KeychainUnavailable);
  EXPECT_EQ(saved.error().message(), "the keychain is locked or can't be accessed");
}

}  // namespace
}  // namespace velmora::state::session
