// The kept session in the real Credential Manager (under wine in CI).
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <string>

#include "harness/capture_log.h"
#include "state/session.h"
#include "state/session_keychain.h"

namespace velmora::state::session {
namespace {

// The entry name every test reads, writes and deletes; the store's own saves are checked under it,
// so it has to be the name KeychainStore uses.
constexpr wchar_t kTargetName[] = L"session.com.velmora.desktop";

StoredSession credential_session() {
  // The organisation name ends in one character that takes two bytes in UTF-8 but one unit in
  // UTF-16, and the blob-size check below depends on that.
  return {"rt-credential", "2027-01-01T00:00:00Z", "ana@example.com", "u1", "o1", "Acme \xC3\x9F", "d1"};
}

// Puts bytes in the entry directly, without the store's encoding, so tests can hand the store
// blobs it must reject; the const cast only fits the CREDENTIALW field type.
void write_raw_blob(const std::string& blob) {
  std::wstring target = kTargetName;
  std::wstring user = L"session";
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  cred.UserName = user.data();
  ASSERT_TRUE(CredWriteW(&cred, 0));
}

bool entry_exists() {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(kTargetName, CRED_TYPE_GENERIC, 0, &cred)) return false;
  CredFree(cred);
  return true;
}

class CredentialManager : public ::testing::Test {
 protected:
  // Deleting in both SetUp and TearDown gives each test a start with no entry, even after an
  // earlier run crashed; the failure when nothing exists is ignored.
  void SetUp() override { CredDeleteW(kTargetName, CRED_TYPE_GENERIC, 0); }
  void TearDown() override { CredDeleteW(kTargetName, CRED_TYPE_GENERIC, 0); }
  KeychainStore keychain;
  KeptSession slot;
};

TEST_F(CredentialManager, SavesAGenericEnterpriseCredentialInUtf16AndReadsItBack) {
  ASSERT_TRUE(save_kept_session(slot, keychain, credential_session(), true).ok());
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(kTargetName, CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(std::wstring(cred->UserName), L"session");
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  // Worked example: text of N bytes with one two-byte character has N - 1 characters, so the
  // UTF-16 blob holds (N - 1) * 2 bytes.
  const std::string text = *encode_session(credential_session());
  // The text is ASCII but for one character: two bytes per unit, little-endian.
  ASSERT_EQ(cred->CredentialBlobSize, (text.size() - 1) * 2);
  // '{' comes first; in little-endian UTF-16 its low byte leads and its high byte is zero.
  EXPECT_EQ(cred->CredentialBlob[0], '{');
  EXPECT_EQ(cred->CredentialBlob[1], 0);
  CredFree(cred);

  // A fresh slot, not the one used to save, so the session has to come back from the stored entry.
  KeptSession next_process;
  auto loaded = load_kept_session(next_process, keychain);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(**loaded, credential_session());
}

TEST_F(CredentialManager, SaveWithoutPersistAndClearRemoveTheEntry) {
  ASSERT_TRUE(save_kept_session(slot, keychain, credential_session(), true).ok());
  ASSERT_TRUE(save_kept_session(slot, keychain, credential_session(), false).ok());
  EXPECT_FALSE(entry_exists());
  ASSERT_TRUE(save_kept_session(slot, keychain, credential_session(), true).ok());
  clear_kept_session(slot, keychain);
  EXPECT_FALSE(entry_exists());
  EXPECT_TRUE(keychain.remove().ok());  // nothing there: still fine
}

TEST_F(CredentialManager, OddBlobIsUnreadableAndRemoved) {
  // Three bytes cannot be whole UTF-16 units, so this takes the unreadable path rather than the
  // invalid one.
  write_raw_blob(std::string("{\0x", 3));
  fakes::CaptureLog log;
  auto loaded = load_kept_session(slot, keychain);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(log.find("the kept session in the keychain was unreadable; removing it").size(), 1u);
  EXPECT_TRUE(log.find("the kept session in the keychain was invalid; removing it").empty());
  EXPECT_FALSE(entry_exists());
}

TEST_F(CredentialManager, LoneSurrogateIsUnreadable) {
  // Read little-endian, the two bytes are one lone surrogate unit.
  write_raw_blob(std::string("\x00\xD8", 2));
  auto loaded = keychain.load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_FALSE(entry_exists());
}

TEST_F(CredentialManager, JunkTextIsInvalidAndRemoved) {
  // Valid UTF-16 for two ASCII letters that are not a session, so the text is readable but
  // invalid.
  write_raw_blob(std::string("n\0o\0", 4));
  fakes::CaptureLog log;
  auto loaded = load_kept_session(slot, keychain);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(log.find("the kept session in the keychain was invalid; removing it").size(), 1u);
  EXPECT_FALSE(entry_exists());
}

}  // namespace
}  // namespace velmora::state::session
