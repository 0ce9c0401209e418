// The kept session as one generic credential of the Windows Credential Manager.
#include <windows.h>
#include <wincred.h>

#include <string>

#include "state/session_keychain.h"
#include "util/unicode.h"

namespace velmora::state::session {
namespace {

// Stored as the credential's comment on every write; reads never check it.
constexpr wchar_t kComment[] = L"velmora kept session (Credential Manager, version 1)";

// Converts to UTF-16 code units and copies them one for one into a wstring, which holds 16-bit
// units on Windows.
std::wstring wide(std::string_view utf8) {
  auto u16 = util::utf8_to_utf16(utf8);
  return std::wstring(u16.begin(), u16.end());
}

// Turns the thread's last Win32 error into a failure kind. ERROR_NOT_FOUND means no credential has
// that target; any code without its own case keeps its number in the message.
KeychainFailure failure_of(DWORD code) {
  switch (code) {
    case ERROR_NOT_FOUND: return KeychainFailure{KeychainFailureKind::NoEntry, "no entry"};
    case ERROR_NO_SUCH_LOGON_SESSION:
      return KeychainFailure{KeychainFailureKind::NoStorageAccess, "no such logon session"};
    default: return KeychainFailure{KeychainFailureKind::Platform, "windows error " + std::to_string(code)};
  }
}

// UTF-16 little-endian without a terminating zero; odd lengths and lone
// surrogates are not text.
util::Result<std::string, KeychainFailure> decode_blob(const BYTE* blob, DWORD size) {
  // A whole UTF-16 unit takes two bytes, so a 5-byte blob is refused before any unit is built.
  if (size % 2 != 0) return util::Err{KeychainFailure{KeychainFailureKind::BadEncoding, "odd length"}};
  std::u16string units(size / 2, u'\0');
  for (DWORD i = 0; i < size / 2; ++i) {
    // Low byte first: the bytes 0x41 0x00 give u'A'.
    units[i] = static_cast<char16_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A high surrogate directly followed by a low one is a pair, and the low one is skipped. A low
    // surrogate on its own, or a high one at the end or before anything else, falls to the next
    // branch and is refused.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return util::Err{KeychainFailure{KeychainFailureKind::BadEncoding, "invalid UTF-16"}};
    }
  }
  return util::utf16_to_utf8(units);
}

class CredentialManagerBackend : public CredentialBackend {
 public:
  util::Result<std::string, KeychainFailure> read(const KeychainEntry& entry) override {
    PCREDENTIALW cred = nullptr;
    const std::wstring target = wide(entry.target);
    // CredReadW allocates the credential; on failure the reason comes from GetLastError.
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) return util::Err{failure_of(GetLastError())};
    // The blob is copied before CredFree, which releases the memory CredentialBlob points into.
    std::string blob(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
    CredFree(cred);
    return decode_blob(reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size()));
  }

  util::Result<void, KeychainFailure> write(const KeychainEntry& entry, std::string_view text) override {
    // Stored as UTF-16 little-endian with no terminating zero, the layout decode_blob reads back.
    const auto units = util::utf8_to_utf16(text);
    std::string blob;
    blob.reserve(units.size() * 2);
    for (char16_t u : units) {
      blob += static_cast<char>(u & 0xFF);
      blob += static_cast<char>(u >> 8);
    }
    std::wstring target = wide(entry.target);
    std::wstring user = wide(entry.user);
    std::wstring comment = kComment;
    CREDENTIALW cred{};
    cred.Flags = 0;
    cred.Type = CRED_TYPE_GENERIC;
    // These pointers refer to the local wstrings and the blob, which must outlive the CredWriteW
    // call.
    cred.TargetName = target.data();
    cred.Comment = comment.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    cred.AttributeCount = 0;
    cred.Attributes = nullptr;
    cred.TargetAlias = nullptr;
    cred.UserName = user.data();
    // Writing a target and type that already exist replaces that credential, so a second write
    // overwrites the kept session.
    if (!CredWriteW(&cred, 0)) return util::Err{failure_of(GetLastError())};
    return {};
  }

  util::Result<void, KeychainFailure> erase(const KeychainEntry& entry) override {
    const std::wstring target = wide(entry.target);
    // Erasing a target that has no credential reports NoEntry through failure_of.
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return util::Err{failure_of(GetLastError())};
    return {};
  }
};

}  // namespace

// The backend keeps no state, so each call returns an independent instance.
std::shared_ptr<CredentialBackend> platform_credentials() { return std::make_shared<CredentialManagerBackend>(); }

}  // namespace velmora::state::session
