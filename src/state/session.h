#pragma once
// The kept session: the web service's refresh token and who it belongs to,
// kept in memory and, when the user asks to be remembered, in the
// operating system's credential store.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error/error.h"
#include "util/json_fwd.h"
#include "util/result.h"

namespace velmora::state::session {

struct StoredSession {
  std::string refresh_token;
  std::string refresh_expires_at;  // kept exactly as given
  std::string email;
  std::string user_id;
  std::string organisation_id;
  std::string organisation_name;
  std::string device_id;

  bool operator==(const StoredSession&) const = default;
};

// The seven keys in declared order.
util::ordered_json to_json(const StoredSession& session);
// Compact JSON: the credential's content. Fails on text that is not UTF-8.
util::Result<std::string, std::string> encode_session(const StoredSession& session);
// All seven keys required as texts, unknown keys ignored. The error is a
// description that never quotes the text.
util::Result<StoredSession, std::string> decode_session(std::string_view text);
util::Result<StoredSession, std::string> session_from_json(const util::json& value);

error::BridgeResult<void> validate_session(const StoredSession& session);

enum class KeychainErrorKind { Unavailable, Failed };

struct KeychainError {
  KeychainErrorKind kind;
  std::string message;
};

// The credential store as the session logic sees it.
class SessionKeychain {
 public:
  virtual ~SessionKeychain() = default;
  virtual util::Result<std::optional<std::string>, KeychainError> load() = 0;
  virtual util::Result<void, KeychainError> save(std::string_view text) = 0;
  // A missing entry counts as removed.
  virtual util::Result<void, KeychainError> remove() = 0;
};

// Core's kept_session slot: unread until the credential store is first
// consulted, then none or a session for the rest of the process.
class KeptSession {
 public:
  struct Unread {};
  using State = std::variant<Unread, std::monostate, StoredSession>;

  State state() const;

 private:
  friend error::BridgeResult<std::optional<StoredSession>> load_kept_session(KeptSession&, SessionKeychain&);
  friend error::BridgeResult<void> save_kept_session(KeptSession&, SessionKeychain&, const StoredSession&, bool);
  friend void clear_kept_session(KeptSession&, SessionKeychain&);

  mutable std::mutex mutex_;
  State state_;
};

// session_load: from the slot once it has been read, else from the store.
error::BridgeResult<std::optional<StoredSession>> load_kept_session(KeptSession& slot, SessionKeychain& keychain);
// session_save: in memory always; in the store with persist, removed from it without.
error::BridgeResult<void> save_kept_session(KeptSession& slot, SessionKeychain& keychain,
                                            const StoredSession& session, bool persist);
// session_clear: never fails for the caller.
void clear_kept_session(KeptSession& slot, SessionKeychain& keychain);

}  // namespace velmora::state::session
