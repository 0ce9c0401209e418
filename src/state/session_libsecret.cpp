// The kept session in the Secret Service (GNOME Keyring, KWallet, ...).
#include <libsecret/secret.h>

#include "state/session_keychain.h"
#include "util/unicode.h"

namespace velmora::state::session {
namespace {

// A generic schema keyed by service and account. DONT_MATCH_NAME lets lookups match items by these
// two attributes whatever schema name the items were stored under. It is built once as a
// function-local static.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of error and frees it, copying the message first. Locked, access-denied and
// permission-denied errors become NoStorageAccess; every other error becomes Platform.
KeychainFailure failure_of(GError* error) {
  KeychainFailureKind kind = KeychainFailureKind::Platform;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
    kind = KeychainFailureKind::NoStorageAccess;
  }
  KeychainFailure f{kind, error->message ? error->message : "secret service error"};
  g_error_free(error);
  return f;
}

// Borrows the list; the caller frees it. No items gives NoEntry and two or more give Ambiguous, so
// only a single match yields text.
util::Result<std::string, KeychainFailure> read_one(GList* items) {
  if (!items) return util::Err{KeychainFailure{KeychainFailureKind::NoEntry, "no entry"}};
  if (items->next) return util::Err{KeychainFailure{KeychainFailureKind::Ambiguous, "several items"}};
  auto* item = static_cast<SecretItem*>(items->data);
  // An item that is still locked after the unlocking search has no secret. This is reported as
  // NoStorageAccess, not NoEntry.
  SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
  if (!value) return util::Err{KeychainFailure{KeychainFailureKind::NoStorageAccess, "the item is locked"}};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The string is built from pointer and length, so the secret's exact bytes are kept and a null
  // pointer gives an empty text.
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  // KeychainStore::load erases a BadEncoding entry and reports it as no session.
  if (!util::is_valid_utf8(text)) return util::Err{KeychainFailure{KeychainFailureKind::BadEncoding, "not UTF-8"}};
  return text;
}

class SecretServiceBackend : public CredentialBackend {
 public:
  util::Result<std::string, KeychainFailure> read(const KeychainEntry& entry) override {
    GError* error = nullptr;
    // Opens the service connection synchronously; the search below uses the returned reference,
    // which is released right after it.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error) return util::Err{failure_of(error)};
    GHashTable* attributes = secret_attributes_build(schema(), "service", entry.service.c_str(), "account",
                                                     entry.user.c_str(), nullptr);
    // A plain lookup skips locked items silently; searching tells a locked
    // keyring apart from an empty one.
    GList* items = secret_service_search_sync(
        service, schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    // Both are released before the error check, so they are freed on the failing path too.
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error) return util::Err{failure_of(error)};
    auto result = read_one(items);
    // Each list element holds an item reference. The list and its references are released after
    // read_one has copied the text out.
    g_list_free_full(items, g_object_unref);
    return result;
  }

  util::Result<void, KeychainFailure> write(const KeychainEntry& entry, std::string_view text) override {
    // The item label reuses the Windows credential name, so both platforms name the entry the same
    // way.
    const std::string label = entry.target;
    SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    GError* error = nullptr;
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                      "service", entry.service.c_str(), "account", entry.user.c_str(), nullptr);
    secret_value_unref(value);
    if (error) return util::Err{failure_of(error)};
    return {};
  }

  util::Result<void, KeychainFailure> erase(const KeychainEntry& entry) override {
    GError* error = nullptr;
    // Returns FALSE without an error when nothing matched. That becomes NoEntry, which
    // KeychainStore treats as removed.
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", entry.service.c_str(),
                                                  "account", entry.user.c_str(), nullptr);
    if (error) return util::Err{failure_of(error)};
    if (!removed) return util::Err{KeychainFailure{KeychainFailureKind::NoEntry, "no entry"}};
    return {};
  }
};

}  // namespace

// The backend has no members and opens its service connection on each call, so a fresh object per
// call carries no state.
std::shared_ptr<CredentialBackend> platform_credentials() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace velmora::state::session
