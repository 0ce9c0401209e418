/*
 * Turns a StoredSession to and from JSON, checks it, and keeps it in a KeptSession slot backed by
 * a SessionKeychain. One table of keys and member pointers drives encoding, parsing and the length
 * check, so all three use the same seven keys in the same order. load_kept_session reads the store
 * only while the slot is Unread and then caches none or the session. save_kept_session and
 * clear_kept_session overwrite the slot under the same mutex, so after any of the three calls the
 * store is not read again in this process.
 */
#include "state/session.h"

#include "diag/log.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/json.h"

namespace velmora::state::session {
namespace {

// The keychain code logs under this same target, so warnings from both files appear under one
// name.
constexpr std::string_view kTarget = "velmora_desktop_lib::state::session";
// Counted with util::count_chars, not in bytes, and applied to each of the seven fields.
constexpr std::size_t kMaxFieldChars = 4096;

// Pairs a JSON key with the StoredSession member it maps to, so adding an entry to kFields adds
// that member to encoding, parsing and validation at once.
struct FieldKey {
  const char* key;
  std::string StoredSession::*field;
};

constexpr FieldKey kFields[] = {
    {"refreshToken", &StoredSession::refresh_token},
    {"refreshExpiresAt", &StoredSession::refresh_expires_at},
    {"email", &StoredSession::email},
    {"userId", &StoredSession::user_id},
    {"organisationId", &StoredSession::organisation_id},
    {"organisationName", &StoredSession::organisation_name},
    {"deviceId", &StoredSession::device_id},
};

}  // namespace

util::ordered_json to_json(const StoredSession& session) {
  util::ordered_json out = util::ordered_json::object();
  // ordered_json keeps insertion order, so the output runs from refreshToken to deviceId,
  // following kFields.
  for (const auto& f : kFields) out[f.key] = session.*f.field;
  return out;
}

util::Result<std::string, std::string> encode_session(const StoredSession& session) {
  // dump throws on text that is not UTF-8; the catch turns that into the error message.
  try {
    return to_json(session).dump();
  } catch (const util::json::exception& e) {
    return util::Err{std::string(e.what())};
  }
}

util::Result<StoredSession, std::string> session_from_json(const util::json& value) {
  if (!value.is_object()) return util::Err{std::string("invalid type: expected struct StoredSession")};
  StoredSession session;
  // Stops at the first key, in kFields order, that is missing or not a string. Errors name only
  // the key, never the value, and extra keys are never looked at.
  for (const auto& f : kFields) {
    auto it = value.find(f.key);
    if (it == value.end()) return util::Err{std::string("missing field `") + f.key + "`"};
    if (!it->is_string()) return util::Err{std::string("invalid type for `") + f.key + "`: expected a string"};
    session.*f.field = it->get<std::string>();
  }
  return session;
}

util::Result<StoredSession, std::string> decode_session(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value, which ends in the plain
  // "not JSON" error.
  auto value = util::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return util::Err{std::string("not JSON")};
  return session_from_json(value);
}

error::BridgeResult<void> validate_session(const StoredSession& s) {
  using error::ErrorCode;
  // Email, expiry and organisation name may be blank. Example: a session with every id set but a
  // 5000-character email passes these checks and fails in the length loop.
  if (util::is_blank(s.refresh_token)) return error::fail(ErrorCode::InvalidArgument, "refreshToken is required");
  if (util::is_blank(s.user_id) || util::is_blank(s.organisation_id) || util::is_blank(s.device_id)) {
    return error::fail(ErrorCode::InvalidArgument, "userId, organisationId and deviceId are required");
  }
  for (const auto& f : kFields) {
    if (util::count_chars(s.*f.field) > kMaxFieldChars) {
      return error::fail(ErrorCode::InvalidArgument, "a session field is too long");
    }
  }
  return {};
}

KeptSession::State KeptSession::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

error::BridgeResult<std::optional<StoredSession>> load_kept_session(KeptSession& slot, SessionKeychain& keychain) {
  // Held across the store's read and a possible delete, so a load never
  // sees half of a save.
  std::lock_guard lock(slot.mutex_);
  // Only an Unread slot reaches the store. A slot that is none, whether read empty, found invalid
  // or cleared, answers none without asking the store.
  if (std::holds_alternative<std::monostate>(slot.state_)) return std::optional<StoredSession>();
  if (auto* kept = std::get_if<StoredSession>(&slot.state_)) return std::optional<StoredSession>(*kept);

  auto loaded = keychain.load();
  // The slot stays Unread, so the next load asks the store again.
  if (!loaded) return error::fail(error::ErrorCode::KeychainUnavailable, loaded.error().message);
  if (!loaded->has_value()) {
    slot.state_ = std::monostate{};
    return std::optional<StoredSession>();
  }
  auto session = decode_session(**loaded);
  // Text that fails to decode or validate is removed from the store. If removal fails it is only
  // logged, and the slot becomes none either way, so this process does not read the entry again.
  if (session && validate_session(*session).ok()) {
    slot.state_ = *session;
    return std::optional<StoredSession>(*session);
  }
  diag::warn(kTarget, "the kept session in the keychain was invalid; removing it");
  if (auto removed = keychain.remove(); !removed) {
    diag::warn(kTarget, "could not remove the invalid kept session", {{"error", removed.error().message}});
  }
  slot.state_ = std::monostate{};
  return std::optional<StoredSession>();
}

error::BridgeResult<void> save_kept_session(KeptSession& slot, SessionKeychain& keychain,
                                            const StoredSession& session, bool persist) {
  // Validation and encoding happen before the lock, so a refused session leaves both the slot and
  // the store unchanged.
  if (auto valid = validate_session(session); !valid) return util::Err{valid.error()};
  std::string text;
  if (persist) {
    auto encoded = encode_session(session);
    if (!encoded) return error::fail(error::ErrorCode::Internal, "could not encode the session");
    text = std::move(*encoded);
  }

  // Recorded under the lock and reported after it, so logging and building the error happen
  // outside the mutex.
  std::optional<KeychainError> kept_failure;
  {
    std::lock_guard lock(slot.mutex_);
    // The session lives in memory even when the store refuses it.
    slot.state_ = session;
    if (persist) {
      if (auto saved = keychain.save(text); !saved) {
        kept_failure = saved.error();
        // An entry left from an earlier save would bring that (possibly
        // other) user's session back at the next start.
        if (auto removed = keychain.remove(); !removed) {
          diag::warn(kTarget, "could not remove the previous kept session", {{"error", removed.error().message}});
        }
      }
    } else if (auto removed = keychain.remove(); !removed && removed.error().kind == KeychainErrorKind::Failed) {
      kept_failure = removed.error();
    }
  }
  // The slot already holds the new session, so the caller stays signed in for this process even
  // though the error says it was not remembered.
  if (kept_failure) {
    diag::warn(kTarget, "the keychain refused the session", {{"error", kept_failure->message}, {"persist", persist}});
    return error::fail(error::ErrorCode::KeychainUnavailable, kept_failure->message);
  }
  return {};
}

void clear_kept_session(KeptSession& slot, SessionKeychain& keychain) {
  std::lock_guard lock(slot.mutex_);
  // The slot becomes none even if removing the entry from the store fails.
  slot.state_ = std::monostate{};
  if (auto removed = keychain.remove(); !removed) {
    diag::warn(kTarget, "could not delete the kept session from the keychain", {{"error", removed.error().message}});
  }
}

}  // namespace velmora::state::session
