// Start on login as a value named after the product under the user's
// ...\CurrentVersion\Run key; the user's approval state decides as well.
#include <windows.h>

#include <string>

#include "state/autostart.h"
#include "util/unicode.h"

namespace velmora::state::preferences {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::wstring wide(const std::string& utf8) {
  auto u16 = util::utf8_to_utf16(utf8);
  return std::wstring(u16.begin(), u16.end());
}

std::string error_text(LSTATUS status) { return "registry error " + std::to_string(status); }

class RunKeyAutostart : public AutostartManager {
 public:
  RunKeyAutostart(std::string name, std::filesystem::path executable)
      : name_(wide(name)), command_(L"\"" + executable.wstring() + L"\"") {}

  util::Result<void, std::string> enable() override {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return util::Err{error_text(status)};
    status = RegSetValueExW(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command_.c_str()),
                            static_cast<DWORD>((command_.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return util::Err{error_text(status)};
    // A value the user once turned off in the startup apps list would keep it off.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name_.c_str());
    return {};
  }

  util::Result<void, std::string> disable() override {
    LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return util::Err{error_text(status)};
    return {};
  }

  util::Result<bool, std::string> is_enabled() override {
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return util::Err{error_text(status)};
    BYTE approved[12] = {};
    DWORD size = sizeof approved;
    status = RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name_.c_str(), RRF_RT_REG_BINARY, nullptr, approved, &size);
    // Odd first bytes mark an entry the user disabled.
    if (status == ERROR_SUCCESS && size >= 1 && (approved[0] & 1) != 0) return false;
    return true;
  }

 private:
  std::wstring name_;
  std::wstring command_;
};

}  // namespace

std::shared_ptr<AutostartManager> platform_autostart(std::string app_name, std::filesystem::path executable) {
  return std::make_shared<RunKeyAutostart>(std::move(app_name), std::move(executable));
}

}  // namespace velmora::state::preferences
