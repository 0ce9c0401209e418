// The Run-key backend against the real registry (under wine in CI).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "state/autostart.h"

namespace velmora::state::preferences {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kName[] = L"VelmoraTest";

std::wstring run_value() {
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kName, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return L"";
  return buf;
}

class RunKey : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kName);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kName);
  }
};

TEST_F(RunKey, EnableWritesTheQuotedExecutableAndDisableRemovesIt) {
  auto manager = platform_autostart("VelmoraTest", L"C:\\Program Files\\Velmora\\velmora.exe");
  EXPECT_EQ(*manager->is_enabled(), false);
  ASSERT_TRUE(manager->enable().ok());
  EXPECT_EQ(run_value(), L"\"C:\\Program Files\\Velmora\\velmora.exe\"");
  EXPECT_EQ(*manager->is_enabled(), true);
  ASSERT_TRUE(manager->disable().ok());
  EXPECT_EQ(run_value(), L"");
  EXPECT_EQ(*manager->is_enabled(), false);
  EXPECT_TRUE(manager->disable().ok());
}

TEST_F(RunKey, AnEntryTheUserDisabledIsOffUntilEnabledAgain) {
  auto manager = platform_autostart("VelmoraTest", L"C:\\v.exe");
  ASSERT_TRUE(manager->enable().ok());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const BYTE disabled[12] = {3};
  RegSetValueExW(key, kName, 0, REG_BINARY, disabled, sizeof disabled);
  RegCloseKey(key);
  EXPECT_EQ(*manager->is_enabled(), false);
  ASSERT_TRUE(manager->enable().ok());
  EXPECT_EQ(*manager->is_enabled(), true);
}

}  // namespace
}  // namespace velmora::state::preferences
