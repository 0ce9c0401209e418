// The test program carries the program's own resources (tests/app/CMakeLists.txt).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config.h"

namespace velmora::app::config {
namespace {

TEST(WindowsResources, DefaultWindowIconIsTheProgramsOwnWithAlpha) {
  auto icon = load_default_window_icon();
  ASSERT_TRUE(icon);
  int size = GetSystemMetrics(SM_CXICON);
  EXPECT_EQ(icon->width, static_cast<std::uint32_t>(size > 0 ? size : 32));
  ASSERT_EQ(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4);
  // The mark: transparent corners, an opaque brand-orange body (255, 68, 1).
  EXPECT_EQ(icon->rgba[3], 0);
  std::size_t edge = (std::size_t{icon->height} / 2 * icon->width + 2) * 4;
  EXPECT_EQ(icon->rgba[edge + 3], 255);
  EXPECT_EQ(icon->rgba[edge + 0], 255);
  EXPECT_LT(icon->rgba[edge + 2], 40);
  EXPECT_TRUE(generated_context(framework::assets::Table{}).default_window_icon);
}

TEST(WindowsResources, IconGroupHasTheSizesOfEveryDisplayScale) {
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(kIconResource), RT_GROUP_ICON);
  ASSERT_NE(res, nullptr);
  auto* dir = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, res)));
  ASSERT_NE(dir, nullptr);
  std::uint16_t count = dir[4] | dir[5] << 8;
  ASSERT_EQ(count, 8);
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* e = dir + 6 + 14 * i;  // GRPICONDIRENTRY
    sizes.push_back(e[0] == 0 ? 256 : e[0]);
    EXPECT_EQ(e[6] | e[7] << 8, 32) << "bits per pixel";
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 256}));
}

TEST(WindowsResources, VersionBlockAndManifest) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(self, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, block.data()));
  auto text = [&](const wchar_t* key) {
    wchar_t* value = nullptr;
    UINT len = 0;
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &len)) return std::wstring();
    return std::wstring(value);
  };
  EXPECT_EQ(text(L"FileDescription"), L"Velmora");
  EXPECT_EQ(text(L"ProductName"), L"Velmora");
  EXPECT_EQ(text(L"FileVersion"), L"2.0.4");
  EXPECT_EQ(text(L"ProductVersion"), L"2.0.4");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00040000u);

  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(res, nullptr);
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(nullptr, res))), SizeofResource(nullptr, res));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("processorArchitecture=\"*\""), std::string::npos);
  // Real pixels on every monitor, from the first window on (wine 8 does not apply it).
  EXPECT_NE(manifest.find(">PerMonitorV2</dpiAwareness>"), std::string::npos);
}

}  // namespace
}  // namespace velmora::app::config
