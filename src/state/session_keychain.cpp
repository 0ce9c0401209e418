/*
 * Implements SessionKeychain on top of a CredentialBackend for one fixed entry, named by
 * kKeychainService and kKeychainUser. Each operation first builds and checks the entry, then calls
 * the backend. keychain_error turns backend failures into the Unavailable or Failed errors the
 * session logic acts on. A missing entry is not an error: load answers none and remove succeeds.
 * An entry whose secret is not text is erased on load and reported as none.
 */
#include "state/session_keychain.h"

#include "diag/log.h"
#include "util/unicode.h"

namespace velmora::state::session {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::state::session";
constexpr std::size_t kMaxUserBytes = 513;
constexpr std::size_t kMaxTargetBytes = 32767;

KeychainError failed(std::string message) { return KeychainError{KeychainErrorKind::Failed, std::move(message)}; }

}  // namespace

// Only Platform and NoStorageAccess become Unavailable. Their detail is logged and replaced with a
// fixed message. Every other kind becomes Failed, and TooLong and Invalid append the attribute
// name.
KeychainError keychain_error(const KeychainFailure& f) {
  switch (f.kind) {
    case KeychainFailureKind::Platform:
      diag::warn(kTarget, "the keychain failed", {{"detail", f.detail}});
      return KeychainError{KeychainErrorKind::Unavailable, "no keychain or secret service"};
    case KeychainFailureKind::NoStorageAccess:
      diag::warn(kTarget, "the keychain can't be accessed", {{"detail", f.detail}});
      return KeychainError{KeychainErrorKind::Unavailable, "the keychain is locked or can't be accessed"};
    case KeychainFailureKind::NoEntry: return failed("no keychain entry");
    case KeychainFailureKind::BadEncoding: return failed("the keychain entry is not text");
    case KeychainFailureKind::TooLong: return failed("keychain attribute too long: " + f.detail);
    case KeychainFailureKind::Invalid: return failed("keychain attribute invalid: " + f.detail);
    // Ambiguous leaves the switch and reaches the return below, as does any value outside the
    // enumerators.
    case KeychainFailureKind::Ambiguous: break;
  }
  return failed("several keychain entries match");
}

util::Result<KeychainEntry, KeychainFailure> keychain_entry(std::string_view service, std::string_view user) {
  // With the defaults, user is "session" and target is "session.com.velmora.desktop".
  KeychainEntry entry{std::string(service), std::string(user), std::string(user) + "." + std::string(service)};
  if (entry.user.size() > kMaxUserBytes) return util::Err{KeychainFailure{KeychainFailureKind::TooLong, "user"}};
  if (entry.target.empty()) return util::Err{KeychainFailure{KeychainFailureKind::Invalid, "target"}};
  if (entry.target.size() > kMaxTargetBytes) return util::Err{KeychainFailure{KeychainFailureKind::TooLong, "target"}};
  return entry;
}

// Counts UTF-16 code units by converting the text, so a character outside the Basic Multilingual
// Plane counts as two units.
std::size_t utf16_units(std::string_view utf8) { return util::utf8_to_utf16(utf8).size(); }

KeychainStore::KeychainStore() : backend_(platform_credentials()) {}
KeychainStore::KeychainStore(std::shared_ptr<CredentialBackend> backend) : backend_(std::move(backend)) {}

util::Result<std::optional<std::string>, KeychainError> KeychainStore::load() {
  auto entry = keychain_entry();
  if (!entry) return util::Err{keychain_error(entry.error())};
  auto read = backend_->read(*entry);
  if (read) return std::optional<std::string>(std::move(*read));
  switch (read.error().kind) {
    case KeychainFailureKind::NoEntry: return std::optional<std::string>();
    // The entry exists but cannot be used. It is erased and reported as absent so the next save
    // starts fresh. An erase that finds nothing needs no warning.
    case KeychainFailureKind::BadEncoding:
      diag::warn(kTarget, "the kept session in the keychain was unreadable; removing it");
      if (auto erased = backend_->erase(*entry); !erased && erased.error().kind != KeychainFailureKind::NoEntry) {
        diag::warn(kTarget, "could not remove the unreadable kept session",
                   {{"error", keychain_error(erased.error()).message}});
      }
      return std::optional<std::string>();
    default: return util::Err{keychain_error(read.error())};
  }
}

util::Result<void, KeychainError> KeychainStore::save(std::string_view text) {
  auto entry = keychain_entry();
  if (!entry) return util::Err{keychain_error(entry.error())};
  // Example: 1300 ASCII characters are 1300 units, or 2600 bytes, which is over 2560. The text is
  // refused on every platform before the backend is called.
  if (utf16_units(text) * 2 > kMaxSecretBytes) {
    return util::Err{keychain_error(KeychainFailure{KeychainFailureKind::TooLong, "password encoded as UTF-16"})};
  }
  if (auto written = backend_->write(*entry, text); !written) return util::Err{keychain_error(written.error())};
  return {};
}

util::Result<void, KeychainError> KeychainStore::remove() {
  auto entry = keychain_entry();
  if (!entry) return util::Err{keychain_error(entry.error())};
  auto erased = backend_->erase(*entry);
  // NoEntry counts as removed, as SessionKeychain::remove promises.
  if (!erased && erased.error().kind != KeychainFailureKind::NoEntry) {
    return util::Err{keychain_error(erased.error())};
  }
  return {};
}

}  // namespace velmora::state::session
