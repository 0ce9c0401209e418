#pragma once
// KeychainStore: the kept session's one entry in the platform's credential
// store (Windows Credential Manager; the Secret Service on Linux).
#include <memory>
#include <string>
#include <string_view>

#include "state/session.h"

namespace velmora::state::session {

inline constexpr std::string_view kKeychainService = "com.velmora.desktop";
inline constexpr std::string_view kKeychainUser = "session";

// What a platform call can fail with, before it becomes a KeychainError.
enum class KeychainFailureKind {
  Platform,         // the store failed; detail is its own text
  NoStorageAccess,  // the store is locked or can't be reached
  NoEntry,
  BadEncoding,  // the stored secret is not UTF-16 / UTF-8 text
  TooLong,      // detail names the attribute
  Invalid,      // detail names the attribute
  Ambiguous,    // several entries match
};

struct KeychainFailure {
  KeychainFailureKind kind;
  std::string detail;
};

// Maps a failure to the error the session logic sees; the two unavailable
// kinds are logged with their detail.
KeychainError keychain_error(const KeychainFailure& failure);

struct KeychainEntry {
  std::string service;
  std::string user;
  std::string target;  // "{user}.{service}", the Windows credential's name
};

// The one entry; checks the credential limits of its names.
util::Result<KeychainEntry, KeychainFailure> keychain_entry(std::string_view service = kKeychainService,
                                                            std::string_view user = kKeychainUser);

// Limits of a Windows credential, applied on every platform so a session
// behaves the same everywhere: the secret as UTF-16 fits in 2560 bytes.
inline constexpr std::size_t kMaxSecretBytes = 2560;
std::size_t utf16_units(std::string_view utf8);

// Raw operations of one platform's store on one entry.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  virtual util::Result<std::string, KeychainFailure> read(const KeychainEntry& entry) = 0;
  virtual util::Result<void, KeychainFailure> write(const KeychainEntry& entry, std::string_view text) = 0;
  virtual util::Result<void, KeychainFailure> erase(const KeychainEntry& entry) = 0;
};

// The platform's store (one implementation per platform backend).
std::shared_ptr<CredentialBackend> platform_credentials();

class KeychainStore : public SessionKeychain {
 public:
  KeychainStore();
  explicit KeychainStore(std::shared_ptr<CredentialBackend> backend);

  util::Result<std::optional<std::string>, KeychainError> load() override;
  util::Result<void, KeychainError> save(std::string_view text) override;
  util::Result<void, KeychainError> remove() override;

 private:
  std::shared_ptr<CredentialBackend> backend_;
};

}  // namespace velmora::state::session
