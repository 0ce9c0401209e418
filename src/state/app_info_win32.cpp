#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <string>

#include "state/app_info.h"
#include "util/unicode.h"

namespace velmora::state::app_info {
namespace {

constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::string narrow(const wchar_t* text, std::size_t units) {
  std::u16string u16;
  for (std::size_t i = 0; i < units && text[i] != L'\0'; ++i) u16 += static_cast<char16_t>(text[i]);
  return util::utf16_to_utf8(u16);
}

std::optional<std::uint32_t> read_registry_dword(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersion, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// A string value of CurrentVersion, trimmed; none when missing or empty.
std::optional<std::string> read_registry_string(const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersion, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0 || size > 65536) {
    return std::nullopt;
  }
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersion, name, RRF_RT_REG_SZ, nullptr, buf.data(), &got) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  auto text = std::string(util::trim_white_space(narrow(buf.data(), buf.size())));
  if (text.empty()) return std::nullopt;
  return text;
}

namespace platform {

std::string name() { return "WINDOWS"; }

std::string os_version() {
  WindowsVersionValues values;
  values.major = read_registry_dword(L"CurrentMajorVersionNumber");
  values.build = read_registry_string(L"CurrentBuildNumber");
  values.display_version = read_registry_string(L"DisplayVersion");
  if (!values.display_version) values.release_id = read_registry_string(L"ReleaseId");
  return windows_version_text(values);
}

std::string host_name() {
  DWORD length = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &length);
  if (length >= 1 && length <= 4096) {
    std::wstring buf(length, L'\0');
    if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &length)) {
      auto text = std::string(util::trim_white_space(narrow(buf.data(), buf.size())));
      if (!text.empty()) return text;
    }
  }
  const wchar_t* env = _wgetenv(L"COMPUTERNAME");
  return env ? narrow(env, wcslen(env)) : std::string();
}

bool random_bytes(std::uint8_t* out, std::size_t n) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace platform
}  // namespace velmora::state::app_info
