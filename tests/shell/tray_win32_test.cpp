#include "shell/tray_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "harness/capture_log.h"

namespace velmora::shell::tray {
namespace {

TEST(Win32Tray, IconAddedAndMenuCommandsThroughTheHiddenWindow) {
  auto backend = make_win32_tray_backend();
  auto view = tooltip_and_menu(core::TrackerSnapshot{core::TrackerStatus::UpdateRequired});
  auto menu = backend->build_menu(view.menu);
  ASSERT_TRUE(menu.ok()) << menu.error();
  std::vector<std::string> clicked;
  TrayIconSpec spec;
  spec.id = std::string(kTrayId);
  spec.tooltip = view.tooltip;
  spec.menu = std::move(*menu);
  spec.icon = Image{std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16};
  spec.on_menu = [&](std::string_view id) { clicked.emplace_back(id); };
  auto tray = backend->build_tray(std::move(spec));
  ASSERT_TRUE(tray.ok()) << tray.error();

  HWND window = FindWindowW(kTrayWindowClass, nullptr);
  ASSERT_TRUE(window);
  SendMessageW(window, WM_COMMAND, kFirstMenuCommand + 3, 0);  // "Change task…"
  SendMessageW(window, WM_COMMAND, kFirstMenuCommand + 2, 0);  // disabled in update-required
  SendMessageW(window, WM_COMMAND, kFirstMenuCommand + 1, 0);  // a separator
  EXPECT_EQ(clicked, std::vector<std::string>{"change-task"});

  std::string long_tip(300, 'x');
  EXPECT_TRUE((*tray)->set_tooltip(long_tip).ok());
  EXPECT_TRUE((*tray)->set_icon(Image{std::vector<std::uint8_t>(32 * 32 * 4, 90), 32, 32}).ok());
  EXPECT_TRUE((*tray)->set_icon(std::nullopt).ok());

  // A new menu takes over the commands.
  auto next = backend->build_menu(tooltip_and_menu(core::TrackerSnapshot{core::TrackerStatus::Tracking}).menu);
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE((*tray)->set_menu(std::move(*next)).ok());
  SendMessageW(window, WM_COMMAND, kFirstMenuCommand + 2, 0);
  EXPECT_EQ(clicked.back(), "stop");

  EXPECT_TRUE(make_balloon_notifier()->show("Screenshot taken", "Website \u00b7 Landing page").ok());
  tray->reset();
  EXPECT_FALSE(make_balloon_notifier()->show("Screenshot taken", "x").ok());
}

// Explorer not running at start: the icon is built all the same and added,
// in its latest state, when the taskbar announces itself (and again after a
// restart of Explorer).
TEST(Win32Tray, WithoutATaskbarAtStartTheIconIsAddedWhenTheTaskbarAnnouncesItself) {
  bool taskbar = false;
  std::vector<std::wstring> added_tips;
  auto backend = make_win32_tray_backend([&](unsigned long message, void* data) {
    auto* icon = static_cast<NOTIFYICONDATAW*>(data);
    if (!taskbar) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    if (message == NIM_ADD) added_tips.emplace_back(icon->szTip);
    return Shell_NotifyIconW(message, icon) != FALSE;
  });
  auto menu = backend->build_menu(tooltip_and_menu(core::TrackerSnapshot{}).menu);
  ASSERT_TRUE(menu.ok()) << menu.error();
  std::vector<std::string> clicked;
  TrayIconSpec spec;
  spec.id = std::string(kTrayId);
  spec.tooltip = "Velmora";
  spec.menu = std::move(*menu);
  spec.on_menu = [&](std::string_view id) { clicked.emplace_back(id); };
  auto tray = backend->build_tray(std::move(spec));
  ASSERT_TRUE(tray.ok()) << tray.error();
  ASSERT_TRUE((*tray)->not_shown());
  EXPECT_FALSE(make_balloon_notifier()->show("Screenshot taken", "x").ok());
  EXPECT_TRUE((*tray)->set_tooltip("Velmora - tracking").ok());
  EXPECT_TRUE((*tray)->set_icon(Image{std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16}).ok());

  fakes::CaptureLog log;
  HWND window = FindWindowW(kTrayWindowClass, nullptr);
  ASSERT_TRUE(window);
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  taskbar = true;
  SendMessageW(window, taskbar_created, 0, 0);
  EXPECT_FALSE((*tray)->not_shown());
  EXPECT_EQ(added_tips, std::vector<std::wstring>{L"Velmora - tracking"});
  ASSERT_EQ(log.find("tray created").size(), 1u);
  EXPECT_EQ(log.find("tray created")[0].target, "velmora_desktop_lib::shell");
  EXPECT_TRUE(make_balloon_notifier()->show("Screenshot taken", "x").ok());
  SendMessageW(window, WM_COMMAND, kFirstMenuCommand, 0);
  EXPECT_EQ(clicked, std::vector<std::string>{"show"});

  SendMessageW(window, taskbar_created, 0, 0);
  EXPECT_EQ(added_tips.size(), 2u);
  EXPECT_EQ(log.find("tray created").size(), 1u);
  tray->reset();
}

}  // namespace
}  // namespace velmora::shell::tray
