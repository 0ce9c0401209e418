#include "shell/tray_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/capture_log.h"

namespace velmora::shell::tray {
namespace {

TEST(Win32Tray, IconAddedAndChangedThroughTheHiddenWindow) {
  auto backend = make_win32_tray_backend();
  auto view = tooltip_and_menu(core::TrackerSnapshot{core::TrackerStatus::UpdateRequired});
  auto menu = backend->build_menu(view.menu);
  ASSERT_TRUE(menu.ok()) << menu.error();
  TrayIconSpec spec;
  spec.id = std::string(kTrayId);
  spec.tooltip = view.tooltip;
  spec.menu = std::move(*menu);
  spec.icon = Image{std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16};
  auto tray = backend->build_tray(std::move(spec));
  ASSERT_TRUE(tray.ok()) << tray.error();
  ASSERT_FALSE((*tray)->not_shown()) << *(*tray)->not_shown();
  ASSERT_TRUE(FindWindowW(kTrayWindowClass, nullptr));

  std::string long_tip(300, 'x');
  EXPECT_TRUE((*tray)->set_tooltip(long_tip).ok());
  EXPECT_TRUE((*tray)->set_icon(Image{std::vector<std::uint8_t>(32 * 32 * 4, 90), 32, 32}).ok());
  EXPECT_TRUE((*tray)->set_icon(std::nullopt).ok());
  auto next = backend->build_menu(tooltip_and_menu(core::TrackerSnapshot{core::TrackerStatus::Tracking}).menu);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE((*tray)->set_menu(std::move(*next)).ok());

  EXPECT_TRUE(make_balloon_notifier()->show("Screenshot taken", "Website \u00b7 Landing page").ok());
  tray->reset();
  EXPECT_FALSE(make_balloon_notifier()->show("Screenshot taken", "x").ok());
}

// Explorer not running at start: the icon is built all the same and added,
// in its latest state, when the taskbar announces itself; a second
// announcement, the icon still there, leaves it live.
TEST(Win32Tray, WithoutATaskbarAtStartTheIconIsAddedWhenTheTaskbarAnnouncesItself) {
  bool taskbar = false;
  std::vector<std::wstring> added_tips;
  Win32TrayOptions options;
  options.notify_icon = [&](unsigned long message, void* data) {
    auto* icon = static_cast<NOTIFYICONDATAW*>(data);
    if (!taskbar) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    if (message == NIM_ADD) added_tips.emplace_back(icon->szTip);
    return Shell_NotifyIconW(message, icon) != FALSE;
  };
  auto backend = make_win32_tray_backend(options);
  auto menu = backend->build_menu(tooltip_and_menu(core::TrackerSnapshot{}).menu);
  ASSERT_TRUE(menu.ok()) << menu.error();
  TrayIconSpec spec;
  spec.id = std::string(kTrayId);
  spec.tooltip = "Velmora";
  spec.menu = std::move(*menu);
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

  SendMessageW(window, taskbar_created, 0, 0);
  EXPECT_EQ(added_tips.size(), 2u);
  EXPECT_FALSE((*tray)->not_shown()) << *(*tray)->not_shown();
  EXPECT_TRUE((*tray)->set_tooltip("Velmora - stopped").ok());
  EXPECT_EQ(log.find("tray created").size(), 1u);
  tray->reset();
}

// A shell of our own: records every call and answers as the shell does. It
// refuses to add an icon it holds, and to change, version, focus or delete
// one it does not.
struct FakeShell {
  std::vector<unsigned long> calls;
  std::set<std::pair<HWND, UINT>> icons;
  UINT callback = 0;
  std::wstring tip;       // the icon's tooltip as the shell shows it
  bool version_4 = true;  // NIM_SETVERSION succeeds
  int refuse_adds = 0;    // so many NIM_ADDs fail first
  int busy = 0;           // so many calls time out, yet the shell carries them out later

  void restart() { icons.clear(); }  // a new Explorer holds none of the old icons

  NotifyIconCall call() {
    return [this](unsigned long message, void* data) {
      calls.push_back(message);
      auto& icon = *static_cast<NOTIFYICONDATAW*>(data);
      const bool held = icons.contains({icon.hWnd, icon.uID});
      bool ok = false;
      if (message == NIM_ADD && refuse_adds > 0) {
        --refuse_adds;
      } else if (message == NIM_ADD) {
        ok = !held && take(icon);
      } else if (message == NIM_MODIFY) {
        ok = held && take(icon);
      } else if (message == NIM_DELETE) {
        ok = icons.erase({icon.hWnd, icon.uID}) == 1;
      } else if (message == NIM_SETVERSION) {
        ok = held && version_4 && icon.uVersion == NOTIFYICON_VERSION_4;
      } else if (message == NIM_SETFOCUS) {
        ok = held;
      }
      if (busy > 0) {
        --busy;
        ok = false;
      }
      if (!ok) SetLastError(ERROR_TIMEOUT);  // the shell busy at logon
      return ok;
    };
  }
  bool take(const NOTIFYICONDATAW& icon) {
    icons.insert({icon.hWnd, icon.uID});
    if (icon.uFlags & NIF_MESSAGE) callback = icon.uCallbackMessage;
    if (icon.uFlags & NIF_TIP) tip = icon.szTip;
    return true;
  }
  int count(unsigned long message) const { return static_cast<int>(std::count(calls.begin(), calls.end(), message)); }
};

// The icon's window of this thread: another test program may hold a tray too.
HWND own_tray_window() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM param) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (std::wstring_view(name) != kTrayWindowClass) return TRUE;
        *reinterpret_cast<HWND*>(param) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// TrackPopupMenu as the user meets it: the owner must be in the foreground
// when it opens, posted tasks run while it is open, the user picks an entry
// by its place (a grayed one or a separator gives nothing), and the answer
// is the id of that entry in the menu on screen.
struct FakeMenu {
  HWND owner = nullptr;
  std::vector<POINT> opened_at;
  std::vector<bool> foreground;       // at each opening
  std::vector<int> focus_calls_open;  // NIM_SETFOCUS calls made before it closed
  std::vector<std::wstring> chosen;   // the labels the user chose
  std::vector<int> picks;             // the user's choice at each opening; "Show Velmora" when none
  std::function<void()> while_open;   // a posted task that the modal loop runs

  unsigned open(const FakeShell& shell, void* handle, int x, int y) {
    auto menu = static_cast<HMENU>(handle);
    opened_at.push_back(POINT{x, y});
    foreground.push_back(GetForegroundWindow() == owner);
    if (while_open) while_open();
    focus_calls_open.push_back(shell.count(NIM_SETFOCUS));
    const std::size_t n = opened_at.size() - 1;
    const int at = n < picks.size() ? picks[n] : 0;
    if (!IsMenu(menu)) return 0;
    if (GetMenuState(menu, at, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)) return 0;
    wchar_t label[64] = {};
    GetMenuStringW(menu, at, label, 64, MF_BYPOSITION);
    chosen.emplace_back(label);
    return GetMenuItemID(menu, at);
  }
};

// The posted messages waiting for a window.
std::vector<UINT> posted(HWND window) {
  std::vector<UINT> out;
  for (MSG msg; PeekMessageW(&msg, window, 0, 0, PM_REMOVE | PM_NOYIELD);) out.push_back(msg.message);
  return out;
}

struct TrayFixture {
  FakeShell shell;
  FakeMenu menu;
  std::vector<IconEvent> events;
  std::vector<std::string> picked;
  std::shared_ptr<TrayBackend> backend;
  std::unique_ptr<TrayIcon> tray;
  HWND window = nullptr;

  explicit TrayFixture(Win32TrayOptions options = {}, bool version_4 = true, int refuse_adds = 0, int busy = 0) {
    shell.version_4 = version_4;
    shell.refuse_adds = refuse_adds;
    shell.busy = busy;
    options.notify_icon = shell.call();
    options.open_menu = [this](void* handle, int x, int y) { return menu.open(shell, handle, x, y); };
    backend = make_win32_tray_backend(std::move(options));
    auto stopped = backend->build_menu(tooltip_and_menu(core::TrackerSnapshot{}).menu);
    EXPECT_TRUE(stopped.ok());
    TrayIconSpec spec;
    spec.id = std::string(kTrayId);
    spec.tooltip = "Velmora";
    spec.menu = std::move(*stopped);
    spec.on_menu = [this](std::string_view id) { picked.emplace_back(id); };
    spec.on_icon = [this](const IconEvent& e) { events.push_back(e); };
    auto built = backend->build_tray(std::move(spec));
    EXPECT_TRUE(built.ok());
    tray = std::move(*built);
    window = own_tray_window();
    menu.owner = window;
  }

  void announce_taskbar() const { SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0); }

  // As the shell sends it under NOTIFYICON_VERSION_4: the anchor in wparam,
  // the event and the icon's id in lparam; the old shell's lparam is the event.
  void send(UINT event, short x = 0, short y = 0) const {
    const WPARAM wparam = shell.version_4 ? MAKEWPARAM(static_cast<WORD>(x), static_cast<WORD>(y)) : 1;
    const LPARAM lparam = shell.version_4 ? MAKELPARAM(event, 1) : event;
    SendMessageW(window, shell.callback, wparam, lparam);
  }
};

struct Step {
  UINT event;
  short x = 0, y = 0;
};

struct SequenceCase {
  const char* name;
  bool version_4;
  std::vector<Step> steps;
  std::vector<POINT> menus;
  std::vector<IconEvent> events;
};

bool same(const std::vector<IconEvent>& a, const std::vector<IconEvent>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const IconEvent& x, const IconEvent& y) { return x.kind == y.kind && x.button == y.button; });
}

TEST(Win32Tray, EachSequenceOfTheShellOpensTheMenuOnceAtItsAnchor) {
  using K = IconEvent::Kind;
  const IconEvent left{K::Click, MouseButton::Left}, right{K::Click, MouseButton::Right},
      double_left{K::DoubleClick, MouseButton::Left};
  const SequenceCase cases[] = {
      {"right click", true, {{WM_RBUTTONDOWN, 200, 300}, {WM_RBUTTONUP, 200, 300}, {WM_CONTEXTMENU, 200, 300}},
       {{200, 300}}, {right}},
      {"right click on a monitor left of the main one", true,
       {{WM_RBUTTONDOWN, -100, 30}, {WM_RBUTTONUP, -100, 30}, {WM_CONTEXTMENU, -100, 30}}, {{-100, 30}}, {right}},
      {"keyboard menu (Shift+F10), anchored on the icon", true, {{WM_CONTEXTMENU, 50, 60}}, {{50, 60}}, {}},
      {"left click", true, {{WM_LBUTTONDOWN}, {WM_LBUTTONUP}, {NIN_SELECT}}, {}, {left}},
      {"left double click", true,
       {{WM_LBUTTONDOWN}, {WM_LBUTTONUP}, {NIN_SELECT}, {WM_LBUTTONDBLCLK}, {WM_LBUTTONUP}}, {}, {left, double_left}},
      {"Enter on the icon", true, {{NIN_KEYSELECT}}, {}, {left}},
      {"right click, shell without version 4", false, {{WM_RBUTTONDOWN}, {WM_RBUTTONUP}}, {{-1, -1}}, {right}},
      {"left click, shell without version 4", false, {{WM_LBUTTONDOWN}, {WM_LBUTTONUP}}, {}, {left}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayFixture f({}, c.version_4);
    ASSERT_TRUE(f.window);
    ASSERT_NE(f.shell.callback, 0u);
    for (const auto& step : c.steps) f.send(step.event, step.x, step.y);
    ASSERT_EQ(f.menu.opened_at.size(), c.menus.size());
    for (std::size_t i = 0; i < c.menus.size(); ++i) {
      if (c.menus[i].x == -1) continue;  // at the cursor: wherever it is
      EXPECT_EQ(f.menu.opened_at[i].x, c.menus[i].x);
      EXPECT_EQ(f.menu.opened_at[i].y, c.menus[i].y);
    }
    EXPECT_EQ(f.picked, std::vector<std::string>(c.menus.size(), "show"));
    EXPECT_TRUE(same(f.events, c.events)) << f.events.size() << " events";
  }
}

std::unique_ptr<NativeMenu> menu_for(TrayBackend& backend, core::TrackerStatus status) {
  auto built = backend.build_menu(tooltip_and_menu(core::TrackerSnapshot{status}).menu);
  EXPECT_TRUE(built.ok());
  return built.ok() ? std::move(*built) : nullptr;
}

struct MenuCase {
  const char* name;
  std::optional<core::TrackerStatus> before;      // the menu replaced before it opens
  std::optional<core::TrackerStatus> while_open;  // ... or by a refresh while it is open
  int pick;                                       // the place the user chooses
  const wchar_t* label;                           // what it said on screen; none when nothing can be chosen
  std::vector<std::string> runs;
};

// The tray starts with the menu of a stopped tracker: "Show Velmora", a
// separator, "Start tracking", "Change task…", ...
TEST(Win32Tray, TheChosenEntryRunsWhatTheOpenMenuShowed) {
  using S = core::TrackerStatus;
  const MenuCase cases[] = {
      {"an entry", {}, {}, 3, L"Change task\u2026", {"change-task"}},
      {"a separator", {}, {}, 1, nullptr, {}},
      {"an entry grayed while an update is required", S::UpdateRequired, {}, 2, nullptr, {}},
      {"a menu replaced before it opens shows the new entries", S::Tracking, {}, 2, L"Stop tracking", {"stop"}},
      {"a menu replaced while it is open keeps its entries", {}, S::Tracking, 2, L"Start tracking", {"start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayFixture f;
    ASSERT_TRUE(f.window);
    if (c.before) {
      ASSERT_TRUE(f.tray->set_menu(menu_for(*f.backend, *c.before)).ok());
    }
    if (c.while_open) {
      f.menu.while_open = [&] { EXPECT_TRUE(f.tray->set_menu(menu_for(*f.backend, *c.while_open)).ok()); };
    }
    f.menu.picks = {c.pick};
    posted(f.window);
    f.send(WM_CONTEXTMENU, 10, 20);
    ASSERT_EQ(f.menu.opened_at.size(), 1u);
    EXPECT_EQ(f.menu.chosen, c.label ? std::vector<std::wstring>{c.label} : std::vector<std::wstring>{});
    EXPECT_EQ(f.picked, c.runs);
    // The rules of a notification icon's menu: its window in the foreground
    // as it opens, a posted message after it, then the focus back to the
    // notification area.
    EXPECT_TRUE(f.menu.foreground[0]);
    EXPECT_EQ(f.menu.focus_calls_open[0], 0);
    EXPECT_EQ(f.shell.count(NIM_SETFOCUS), 1);
    const auto after = posted(f.window);
    EXPECT_EQ(std::count(after.begin(), after.end(), WM_NULL), 1);
  }
}

// The process ends without destructors: the icon goes first, for good.
TEST(Win32Tray, RemovedIconIsDeletedOnceAndNeverComesBack) {
  TrayFixture f;
  ASSERT_TRUE(f.window);
  f.tray->remove();
  EXPECT_EQ(f.shell.count(NIM_DELETE), 1);
  EXPECT_FALSE(make_balloon_notifier()->show("Screenshot taken", "x").ok()) << "no icon to show it from";

  const auto before = f.shell.calls.size();
  SendMessageW(f.window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(f.tray->set_tooltip("Velmora - tracking").ok());
  EXPECT_TRUE(f.tray->set_icon(Image{std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16}).ok());
  f.tray->remove();
  f.tray.reset();
  EXPECT_EQ(f.shell.calls.size(), before) << "no add, change or second delete after the removal";
}

// Handles the window's messages (the retry's timer among them) until `done`.
template <class Done>
bool pump_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // a hang becomes a failure
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    for (MSG msg; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&msg);
  }
  return true;
}

TEST(Win32Tray, AFailedFirstAddIsTriedAgainWithPauses) {
  fakes::CaptureLog log;
  Win32TrayOptions options;
  options.add_retry_ms = {1, 2, 4};
  TrayFixture f(options, true, 2);
  ASSERT_TRUE(f.window);
  ASSERT_TRUE(f.tray->not_shown());
  EXPECT_NE(f.tray->not_shown()->find("1460"), std::string::npos) << *f.tray->not_shown();  // ERROR_TIMEOUT
  ASSERT_TRUE(pump_until([&] { return !f.tray->not_shown(); }));
  EXPECT_EQ(f.shell.count(NIM_ADD), 3);
  EXPECT_EQ(log.find("tray created").size(), 1u);
  // It works as any icon does.
  f.send(WM_CONTEXTMENU, 5, 6);
  EXPECT_EQ(f.menu.opened_at.size(), 1u);
  f.tray.reset();
  EXPECT_EQ(f.shell.count(NIM_DELETE), 1);
}

struct AnnounceCase {
  const char* name;
  int busy;      // calls at start that time out and land all the same
  bool restart;  // Explorer started again before it announces the taskbar
  bool announce;
  bool shown;  // the tray knows its icon is there
};

// TaskbarCreated also comes on DPI and theme changes, while the icon still
// exists: there must then be one live icon that follows the tray and that
// the exit deletes.
TEST(Win32Tray, AfterTheTaskbarsAnnouncementOneLiveIconThatTheExitDeletes) {
  const AnnounceCase cases[] = {
      {"DPI or theme change: the icon is still there", 0, false, true, true},
      {"Explorer restarted: the icon is gone", 0, true, true, true},
      {"the first add timed out but landed", 2, false, true, true},
      {"the first add timed out but landed, the agent quits before any retry", 2, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Win32TrayOptions options;
    options.add_retry_ms = {600'000};  // no retry within the case
    TrayFixture f(options, true, 0, c.busy);
    ASSERT_TRUE(f.window);
    ASSERT_EQ(f.shell.icons.size(), 1u);
    if (c.restart) f.shell.restart();
    const int versions = f.shell.count(NIM_SETVERSION);
    if (c.announce) f.announce_taskbar();
    EXPECT_EQ(!f.tray->not_shown(), c.shown);
    EXPECT_EQ(f.shell.icons.size(), 1u);
    if (c.shown) {
      EXPECT_EQ(f.shell.count(NIM_SETVERSION), versions + 1);
      EXPECT_TRUE(f.tray->set_tooltip("Velmora - tracking").ok());
      EXPECT_EQ(f.shell.tip, L"Velmora - tracking");
      f.send(WM_CONTEXTMENU, 5, 6);
      EXPECT_EQ(f.picked, std::vector<std::string>{"show"});
    }
    f.tray.reset();
    EXPECT_TRUE(f.shell.icons.empty()) << "no icon left behind";
  }
}

TEST(Win32Tray, TheRetriesEndAndTheTaskbarsAnnouncementStillAddsTheIcon) {
  Win32TrayOptions options;
  options.add_retry_ms = {1, 1};
  TrayFixture f(options, true, 100);
  ASSERT_TRUE(pump_until([&] { return f.shell.count(NIM_ADD) == 3; }));
  EXPECT_TRUE(f.tray->not_shown());
  f.shell.refuse_adds = 0;
  SendMessageW(f.window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_FALSE(f.tray->not_shown());
  EXPECT_EQ(f.shell.count(NIM_ADD), 4);
}

}  // namespace
}  // namespace velmora::shell::tray
