// The Win32 sources against a window the test makes (under wine in CI).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "sensors/window.h"

namespace velmora::sensors::window {
namespace {

std::string own_program() {
  wchar_t path[1024];
  DWORD n = GetModuleFileNameW(nullptr, path, 1024);
  std::wstring p(path, n);
  auto name = p.substr(p.find_last_of(L"\\/") + 1);
  return std::string(name.begin(), name.end() - 4);  // ASCII test program name, ".exe" dropped
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoraWindowTest";
    RegisterClassW(&wc);
  }

  HWND make_window(const wchar_t* title) {
    HWND w = CreateWindowExW(0, L"VelmoraWindowTest", title, WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(w, SW_SHOW);
    SetForegroundWindow(w);
    pump();
    return w;
  }

  static void pump() {
    MSG msg;
    for (int i = 0; i < 20; ++i) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(5);
    }
  }
};

TEST_F(Win32WindowTest, ReadsTheForegroundWindowsTitleAndProgram) {
  HWND w = make_window(L"Quarterly report \u2014 Editor\t1");
  ASSERT_EQ(GetForegroundWindow(), w);
  auto fg = make_system_window_source()->foreground_window();
  ASSERT_TRUE(fg);
  EXPECT_EQ(fg->title, "Quarterly report \xe2\x80\x94 Editor 1");
  EXPECT_EQ(fg->app_name, own_program());
  DestroyWindow(w);
}

TEST_F(Win32WindowTest, LongTitleIsReadAsItsFirstThousandCharacters) {
  std::wstring title(3000, L'x');
  title[0] = 0xD83D;  // an unpaired surrogate
  HWND w = make_window(title.c_str());
  auto fg = make_system_window_source()->foreground_window();
  ASSERT_TRUE(fg);
  EXPECT_EQ(fg->title, "\xef\xbf\xbd" + std::string(999, 'x'));
  DestroyWindow(w);
}

TEST_F(Win32WindowTest, UntitledWindowGivesTheProgramAlone) {
  HWND w = make_window(L"");
  auto fg = make_system_window_source()->foreground_window();
  ASSERT_TRUE(fg);
  EXPECT_EQ(fg->title, "");
  EXPECT_EQ(fg->app_name, own_program());
  DestroyWindow(w);
}

TEST(Win32IdleTest, ReportsTheTimeSinceTheLastInput) {
  auto seconds = make_system_idle_source()->idle_seconds();
  ASSERT_TRUE(seconds);
  EXPECT_LE(*seconds, GetTickCount() / 1000);
}

}  // namespace
}  // namespace velmora::sensors::window
