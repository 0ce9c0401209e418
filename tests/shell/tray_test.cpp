#include "shell/tray.h"

#include <gtest/gtest.h>

#include "harness/capture_log.h"
#include "harness/engine_fixture.h"
#include "fakes/fake_tray.h"
#include "fakes/fakes.h"
#include "shell/run_events.h"
#include "shell/tracking_target.h"
#include "util/text.h"
#include "util/unicode.h"

namespace velmora::shell::tray {
namespace {

using core::TrackerSnapshot;
using core::TrackerStatus;
using fakes::CaptureLog;

TrackerSnapshot snap(TrackerStatus status, std::optional<core::TrackingTarget> t = std::nullopt) {
  TrackerSnapshot s;
  s.status = status;
  s.target = std::move(t);
  return s;
}

TEST(TooltipAndMenu, FollowsTheTrackerState) {
  struct Case {
    TrackerSnapshot snapshot;
    std::string tooltip;
    std::string third_id, third_label;
    bool third_enabled;
    BadgeKind badge;
  } cases[] = {
      {snap(TrackerStatus::Stopped, sample_target("Site", "Review")), "Velmora \u2013 Not tracking", "start",
       "Start tracking", true, 0},
      {snap(TrackerStatus::Tracking, sample_target("Site", "Review")), "Velmora \u2013 Tracking: Site \u00b7 Review", "stop",
       "Stop tracking", true, 1},
      {snap(TrackerStatus::Tracking), "Velmora \u2013 Tracking", "stop", "Stop tracking", true, 1},
      {snap(TrackerStatus::Offline, sample_target("Site", "  Review ")),
       "Velmora \u2013 Tracking offline: Site \u00b7   Review ", "stop", "Stop tracking", true, 2},
      {snap(TrackerStatus::Offline), "Velmora \u2013 Tracking", "stop", "Stop tracking", true, 2},
      {snap(TrackerStatus::BlockedPermissions, sample_target("Site", "Review")), "Velmora \u2013 Permission needed",
       "start", "Start tracking", true, 3},
      {snap(TrackerStatus::UpdateRequired), "Velmora \u2013 Update required", "start", "Start tracking", false, 0},
  };
  for (const auto& c : cases) {
    auto view = tooltip_and_menu(c.snapshot);
    SCOPED_TRACE(c.tooltip);
    EXPECT_EQ(view.tooltip, c.tooltip);
    ASSERT_EQ(view.menu.size(), 10u);
    EXPECT_EQ(view.menu[2].id, c.third_id);
    EXPECT_EQ(view.menu[2].label, c.third_label);
    EXPECT_EQ(view.menu[2].enabled, c.third_enabled);
    EXPECT_EQ(view.badge_kind, c.badge);
  }
}

TEST(TooltipAndMenu, TenEntriesInOrder) {
  auto menu = tooltip_and_menu(snap(TrackerStatus::Stopped)).menu;
  struct Expected {
    EntryKind kind;
    std::string id, label;
  } expected[] = {
      {EntryKind::Item, "show", "Show Velmora"},
      {EntryKind::Separator, "", ""},
      {EntryKind::Item, "start", "Start tracking"},
      {EntryKind::Item, "change-task", "Change task\u2026"},
      {EntryKind::Separator, "", ""},
      {EntryKind::Item, "settings", "Settings\u2026"},
      {EntryKind::Item, "check-updates", "Check for updates\u2026"},
      {EntryKind::Separator, "", ""},
      {EntryKind::Item, "sign-out", "Sign out"},
      {EntryKind::Item, "quit", "Quit Velmora"},
  };
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].kind, expected[i].kind) << i;
    EXPECT_EQ(menu[i].id, expected[i].id) << i;
    EXPECT_EQ(menu[i].label, expected[i].label) << i;
    if (menu[i].kind == EntryKind::Item) {
      EXPECT_TRUE(menu[i].enabled) << i;
    }
  }
}

TEST(TooltipAndMenu, LongNamesAreCutByCharacters) {
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\xc3\xa9";  // é, two bytes
  std::string plain(300, 'a');
  for (const auto& name : {plain, accented}) {
    auto tooltip = tooltip_and_menu(snap(TrackerStatus::Tracking, sample_target(name, "Task"))).tooltip;
    EXPECT_EQ(util::count_chars(tooltip), 127u);
    EXPECT_TRUE(util::is_valid_utf8(tooltip));
    EXPECT_EQ(tooltip.rfind("Velmora \u2013 Tracking: ", 0), 0u);
  }
  // Characters beyond U+FFFF take two units of the Windows tip.
  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\xf0\x9f\x98\x80";
  auto tooltip = tooltip_and_menu(snap(TrackerStatus::Tracking, sample_target(emoji, "Task"))).tooltip;
  EXPECT_TRUE(util::is_valid_utf8(tooltip));
#ifdef _WIN32
  EXPECT_LE(util::utf8_to_utf16(tooltip).size(), kWindowsTipUnits);
  EXPECT_EQ(util::utf8_to_utf16(tooltip).size(), kWindowsTipUnits - 1);  // the next emoji did not fit
#else
  EXPECT_EQ(util::count_chars(tooltip), 127u);
#endif
}

TEST(TrayMenuEntry, SeparatorsAreAlwaysEqual) {
  TrayMenuEntry a{EntryKind::Separator, true, "x", "y"}, b{EntryKind::Separator, false, "", ""};
  EXPECT_EQ(a, b);
  TrayMenuEntry item{EntryKind::Item, true, "show", "Show"};
  EXPECT_NE(item, (TrayMenuEntry{EntryKind::Item, false, "show", "Show"}));
  EXPECT_NE(item, (TrayMenuEntry{EntryKind::Item, true, "show", "Shown"}));
  EXPECT_NE(item, a);
}

// A square icon of one colour.
std::vector<std::uint8_t> plain_icon(std::uint32_t side, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                     std::uint8_t a) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < side * side; ++i) out.insert(out.end(), {r, g, b, a});
  return out;
}

std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x,
                                  std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * width + x) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

TEST(DrawBadge, DiscGapAndUntouchedPixels) {
  using Px = std::array<std::uint8_t, 4>;
  const Px base{10, 20, 30, 200};
  struct Case {
    std::uint32_t side;
    BadgeKind kind;
    std::uint32_t x, y;
    Px expected;
  } cases[] = {
      // 128: r 30.72, gap 7.68, centre (89.6, 89.6).
      {128, 1, 89, 89, {22, 163, 74, 255}},
      {128, 2, 89, 89, {245, 158, 11, 255}},
      {128, 3, 89, 89, {220, 38, 38, 255}},
      {128, 1, 122, 89, {10, 20, 30, 0}},   // distance 32.9: in the band
      {128, 1, 127, 127, base},             // distance 53.6
      {128, 1, 0, 0, base},
      // 16: r 3.84 and a gap raised from 0.96 to 1.
      {16, 1, 11, 11, {22, 163, 74, 255}},
      {16, 1, 12, 7, {10, 20, 30, 0}},  // distance 3.90: just outside the disc
      {16, 1, 0, 0, base},
      // 10: distance 3.29 lies beyond r + 0.6 but within r + 1.
      {10, 3, 5, 3, {10, 20, 30, 0}},
  };
  for (const auto& c : cases) {
    auto input = plain_icon(c.side, base[0], base[1], base[2], base[3]);
    auto out = draw_badge(input, c.side, c.side, c.kind);
    EXPECT_EQ(pixel(out, c.side, c.x, c.y), c.expected) << c.side << " px, kind " << int(c.kind) << " at " << c.x
                                                         << "," << c.y;
    EXPECT_EQ(input, plain_icon(c.side, base[0], base[1], base[2], base[3]));  // the input is not changed
  }
}

TEST(DrawBadge, GreyForKindZeroAndUnknownKinds) {
  struct Case {
    std::array<std::uint8_t, 4> in;
    std::uint8_t grey;
  } cases[] = {
      {{255, 0, 0, 7}, 134},
      {{255, 255, 255, 255}, 223},
      {{0, 0, 0, 0}, 96},
      {{0, 255, 0, 99}, 170},
  };
  for (BadgeKind kind : {BadgeKind{0}, BadgeKind{4}, BadgeKind{255}}) {
    for (const auto& c : cases) {
      std::vector<std::uint8_t> in(c.in.begin(), c.in.end());
      auto out = draw_badge(in, 1, 1, kind);
      EXPECT_EQ(out, (std::vector<std::uint8_t>{c.grey, c.grey, c.grey, c.in[3]})) << int(kind);
    }
  }
}

TEST(DrawBadge, ShortBufferOrEmptySizeComesBackUnchanged) {
  auto icon = plain_icon(4, 1, 2, 3, 4);
  std::vector<std::uint8_t> short_icon(icon.begin(), icon.end() - 1);
  for (BadgeKind kind = 0; kind <= 4; ++kind) {
    EXPECT_EQ(draw_badge(short_icon, 4, 4, kind), short_icon);
    EXPECT_EQ(draw_badge(icon, 0, 4, kind), icon);
    EXPECT_EQ(draw_badge(icon, 4, 0, kind), icon);
  }
}

// A live tray over the fake backend, created with the view of `start`.
struct RefreshFixture {
  std::shared_ptr<fakes::FakeTrayBackend> backend = std::make_shared<fakes::FakeTrayBackend>();
  std::shared_ptr<fakes::FakeTrayLog> log = backend->log;
  std::unique_ptr<TrayState> state;

  explicit RefreshFixture(std::optional<TrackerSnapshot> start, std::optional<Image> base = Image{
                                                                     plain_icon(16, 50, 60, 70, 255), 16, 16}) {
    std::optional<TrayView> applied;
    if (start) applied = tooltip_and_menu(*start);
    state = std::make_unique<TrayState>(backend, std::make_unique<fakes::FakeTrayIcon>(log), std::move(base),
                                        std::move(applied));
  }
};

TEST(TrayRefresh, ChangesOnlyWhatDiffers) {
  const auto tracking = snap(TrackerStatus::Tracking, sample_target("Site", "Review"));
  const auto other_task = snap(TrackerStatus::Tracking, sample_target("Site", "Other"));
  const auto offline = snap(TrackerStatus::Offline, sample_target("Site", "Review"));
  struct Case {
    std::optional<TrackerSnapshot> from;
    TrackerSnapshot to;
    std::vector<std::string> calls;
  } cases[] = {
      {std::nullopt, tracking, {"icon", "tooltip", "build_menu", "menu"}},
      {tracking, tracking, {}},
      {snap(TrackerStatus::Stopped), snap(TrackerStatus::UpdateRequired), {"tooltip", "build_menu", "menu"}},
      {tracking, other_task, {"tooltip"}},
      {tracking, offline, {"icon", "tooltip"}},
      {snap(TrackerStatus::Stopped), tracking, {"icon", "tooltip", "build_menu", "menu"}},
  };
  for (const auto& c : cases) {
    RefreshFixture f(c.from);
    f.state->refresh(c.to);
    EXPECT_EQ(f.log->calls, c.calls) << tooltip_and_menu(c.to).tooltip;
    f.log->calls.clear();
    f.state->refresh(c.to);
    EXPECT_TRUE(f.log->calls.empty()) << "second refresh of " << tooltip_and_menu(c.to).tooltip;
  }
}

TEST(TrayRefresh, AppliesTheNewView) {
  RefreshFixture f(snap(TrackerStatus::Tracking, sample_target("Site", "Review")));
  f.state->refresh(snap(TrackerStatus::BlockedPermissions));
  EXPECT_EQ(f.log->tooltip, "Velmora \u2013 Permission needed");
  ASSERT_TRUE(f.log->icon);
  EXPECT_EQ(pixel(f.log->icon->rgba, 16, 11, 11), (std::array<std::uint8_t, 4>{220, 38, 38, 255}));
  EXPECT_EQ(f.log->menu, tooltip_and_menu(snap(TrackerStatus::BlockedPermissions)).menu);
}

TEST(TrayRefresh, WithoutABaseImageTheIconIsCleared) {
  RefreshFixture f(snap(TrackerStatus::Stopped), std::nullopt);
  f.log->icon = Image{};
  f.state->refresh(snap(TrackerStatus::Tracking));
  EXPECT_EQ(f.log->calls.front(), "icon");
  EXPECT_FALSE(f.log->icon);
}

TEST(TrayRefresh, EachFailureIsLoggedAndTheOthersStillApply) {
  struct Case {
    std::string failing, message;
  } cases[] = {
      {"icon", "tray: icon not updated"},
      {"tooltip", "tray: tooltip not updated"},
      {"build_menu", "tray: menu not built"},
      {"menu", "tray: menu not updated"},
  };
  for (const auto& c : cases) {
    RefreshFixture f(snap(TrackerStatus::Stopped));
    f.log->failures[c.failing] = "boom " + c.failing;
    CaptureLog log;
    f.state->refresh(snap(TrackerStatus::Tracking, sample_target("Site", "Review")));
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u) << c.failing;
    EXPECT_EQ(records[0].level, diag::Level::Warn);
    EXPECT_EQ(records[0].target, "velmora_desktop_lib::shell::tray");
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_EQ(CaptureLog::field(records[0], "error"), "boom " + c.failing);
    EXPECT_EQ(f.log->calls.size(), c.failing == "build_menu" ? 3u : 4u) << c.failing;
    // The failed view is kept: the same snapshot again retries nothing.
    f.log->calls.clear();
    f.state->refresh(snap(TrackerStatus::Tracking, sample_target("Site", "Review")));
    EXPECT_TRUE(f.log->calls.empty()) << c.failing;
  }
}

TEST(TrayRefresh, NoTrayMeansNothingAndNoRecord) {
  fakes::FakeAppHandle app;
  CaptureLog log;
  refresh(app, snap(TrackerStatus::Tracking));
  EXPECT_FALSE(app.state().get<TrayState>());
  EXPECT_TRUE(log.records().empty());
}

// The handlers over a fake application with a main window.
struct HandlerFixture {
  std::shared_ptr<fakes::FakeAppHandle> app = std::make_shared<fakes::FakeAppHandle>();
  std::shared_ptr<fakes::FakeWindow> window = std::make_shared<fakes::FakeWindow>();
  int quits = 0;
  Shell shell{app, [this] { ++quits; }};

  HandlerFixture() { app->windows["main"] = window; }
  bool shown() const { return !window->calls.empty() && window->calls.front() == "show"; }
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& e : app->emitted) {
      EXPECT_EQ(e.event, "velmora://tray-action");
      out.push_back(e.payload);
    }
    return out;
  }
};

TEST(TrayMenuEvent, RoutesEachItem) {
  struct Case {
    std::string id;
    bool shows;
    std::vector<std::string> payloads;
    int quits;
  } cases[] = {
      {"show", true, {}, 0},
      {"start", false, {R"({"action":"start"})"}, 0},
      {"stop", false, {R"({"action":"stop"})"}, 0},
      {"change-task", true, {R"({"action":"change-task"})"}, 0},
      {"settings", true, {R"({"action":"settings"})"}, 0},
      {"check-updates", true, {R"({"action":"check-updates"})"}, 0},
      {"sign-out", false, {R"({"action":"sign-out"})"}, 0},
      {"quit", false, {}, 1},
      {"Quit", false, {}, 0},
      {"", false, {}, 0},
  };
  for (const auto& c : cases) {
    HandlerFixture h;
    CaptureLog log;
    on_menu_event(h.shell, c.id);
    EXPECT_EQ(h.shown(), c.shows) << c.id;
    EXPECT_EQ(h.payloads(), c.payloads) << c.id;
    EXPECT_EQ(h.quits, c.quits) << c.id;
    EXPECT_TRUE(log.records().empty()) << c.id;
  }
}

TEST(TrayMenuEvent, MissingWindowIsLoggedAndTheActionStillSent) {
  for (std::string id : {"show", "change-task"}) {
    HandlerFixture h;
    h.app->windows.clear();
    CaptureLog log;
    on_menu_event(h.shell, id);
    auto records = log.find("tray: show failed");
    ASSERT_EQ(records.size(), 1u) << id;
    EXPECT_EQ(records[0].level, diag::Level::Warn);
    EXPECT_EQ(records[0].target, "velmora_desktop_lib::shell::tray");
    EXPECT_EQ(CaptureLog::field(records[0], "code"), "INTERNAL");
    EXPECT_EQ(h.app->emitted.size(), id == "show" ? 0u : 1u);
  }
}

TEST(TrayIconEvent, OnlyALeftDoubleClickShows) {
  using K = IconEvent::Kind;
  struct Case {
    IconEvent event;
    bool shows;
  } cases[] = {
      {{K::DoubleClick, MouseButton::Left}, true},  {{K::Click, MouseButton::Left}, false},
      {{K::Click, MouseButton::Right}, false},      {{K::DoubleClick, MouseButton::Right}, false},
      {{K::DoubleClick, MouseButton::Middle}, false}, {{K::Enter, MouseButton::Left}, false},
      {{K::Move, MouseButton::Left}, false},        {{K::Leave, MouseButton::Left}, false},
  };
  for (const auto& c : cases) {
    HandlerFixture h;
    on_tray_icon_event(h.shell, c.event);
    EXPECT_EQ(h.shown(), c.shows) << int(c.event.kind) << "/" << int(c.event.button);
    EXPECT_TRUE(h.app->emitted.empty());
    EXPECT_EQ(h.quits, 0);
  }
}

struct CreateFixture {
  fakes::EngineFixture engine;
  std::shared_ptr<fakes::FakeTrayBackend> backend = std::make_shared<fakes::FakeTrayBackend>();
  HandlerFixture handlers;

  void create_with(std::span<const std::uint8_t> png, std::optional<Image> window_icon = std::nullopt) {
    create({backend, handlers.shell, png, std::move(window_icon)}, *engine.engine);
  }
  std::shared_ptr<TrayState> tray() const { return handlers.app->state().get<TrayState>(); }
};

TEST(TrayCreate, BuildsFromTheSnapshotAndKeepsTheView) {
  CreateFixture f;
  CaptureLog log;
  f.create_with(fakes::kTinyPng);
  EXPECT_TRUE(log.records().empty());
  ASSERT_TRUE(f.tray());
  const auto& spec = *f.backend->log->spec;
  EXPECT_EQ(spec.id, "velmora-tray");
  EXPECT_FALSE(spec.menu_on_left_click);
  EXPECT_EQ(spec.tooltip, "Velmora \u2013 Not tracking");
  EXPECT_EQ(f.backend->log->menu, tooltip_and_menu(snap(TrackerStatus::Stopped)).menu);
  ASSERT_TRUE(spec.icon);
  EXPECT_EQ(spec.icon->width, 2u);
  EXPECT_EQ(spec.icon->rgba, (std::vector<std::uint8_t>{105, 105, 105, 255, 158, 158, 158, 128}));  // grey when stopped

  // The view it was created with counts as applied.
  f.backend->log->calls.clear();
  f.tray()->refresh(snap(TrackerStatus::Stopped));
  EXPECT_TRUE(f.backend->log->calls.empty());

  // The handlers are wired: a menu item reaches the page, a double click shows.
  spec.on_menu("settings");
  EXPECT_EQ(f.handlers.payloads(), std::vector<std::string>{R"({"action":"settings"})"});
  spec.on_icon({IconEvent::Kind::DoubleClick, MouseButton::Left});
  EXPECT_EQ(f.handlers.window->calls.size(), 6u);  // show, unminimize, focus twice
}

TEST(TrayCreate, UndecodableIconFallsBackToTheWindowIcon) {
  const std::vector<std::uint8_t> junk = {1, 2, 3};
  for (bool has_window_icon : {true, false}) {
    CreateFixture f;
    CaptureLog log;
    std::optional<Image> window_icon;
    if (has_window_icon) window_icon = Image{{255, 255, 255, 9}, 1, 1};
    f.create_with(junk, window_icon);
    auto records = log.find("tray icon not decodable; using the window icon");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "velmora_desktop_lib::shell::tray");
    EXPECT_FALSE(CaptureLog::field(records[0], "error").empty());
    ASSERT_TRUE(f.tray());
    const auto& spec = *f.backend->log->spec;
    if (has_window_icon) {
      ASSERT_TRUE(spec.icon);
      EXPECT_EQ(spec.icon->rgba, (std::vector<std::uint8_t>{223, 223, 223, 9}));
    } else {
      EXPECT_FALSE(spec.icon);
    }
    spec.on_menu("quit");
    EXPECT_EQ(f.handlers.quits, 1);
  }
}

TEST(TrayCreate, FailureLeavesNoTray) {
  for (std::string failing : {"build_menu", "build_tray"}) {
    CreateFixture f;
    f.backend->log->failures[failing] = "no watcher";
    CaptureLog log;
    f.create_with(fakes::kTinyPng);
    EXPECT_FALSE(f.tray());
    auto records = log.find("tray not created");
    ASSERT_EQ(records.size(), 1u) << failing;
    EXPECT_EQ(records[0].level, diag::Level::Warn);
    EXPECT_EQ(records[0].target, "velmora_desktop_lib::shell");
    EXPECT_EQ(CaptureLog::field(records[0], "error"), "no watcher");
  }
}

TEST(TrayCreate, TheFirstTrayStaysAndDrivesTheRefresh) {
  CreateFixture f;
  f.create_with(fakes::kTinyPng);
  auto first = f.tray();
  ASSERT_TRUE(first);
  auto second = std::make_shared<fakes::FakeTrayBackend>();
  create({second, f.handlers.shell, fakes::kTinyPng, std::nullopt}, *f.engine.engine);
  EXPECT_EQ(f.tray(), first);
  EXPECT_EQ(second->log->destroyed, 1);  // the second tray was built, then dropped

  f.backend->log->calls.clear();
  refresh(*f.handlers.app, snap(TrackerStatus::Tracking));
  EXPECT_EQ(f.backend->log->calls, (std::vector<std::string>{"icon", "tooltip", "build_menu", "menu"}));
}

TEST(TrayCreate, TheTrayDiesWithTheApplication) {
  CreateFixture f;
  f.create_with(fakes::kTinyPng);
  ASSERT_TRUE(f.tray());
  auto handlers = f.backend->log->spec->on_menu;
  std::weak_ptr<framework::AppHandle> app = f.handlers.app;
  f.handlers.shell.app.reset();
  f.handlers.app.reset();
  // Nothing the tray holds keeps the application alive, so both are gone.
  EXPECT_TRUE(app.expired());
  EXPECT_EQ(f.backend->log->destroyed, 1);
  handlers("settings");  // a late click finds no application and does nothing
}

// Every way out (quit, session end, update) passes the final exit event,
// after which the process ends without destructors.
TEST(TrayCreate, TheFinalExitEventTakesTheTrayOffTheDesktop) {
  CreateFixture f;
  f.create_with(fakes::kTinyPng);
  ASSERT_TRUE(f.tray());
  f.backend->log->calls.clear();
  Quitting quitting;
  framework::RunEvent requested{framework::RunEventKind::ExitRequested, 0};
  on_run_event(f.handlers.app, requested, quitting);
  EXPECT_TRUE(f.backend->log->calls.empty()) << "an exit request may still be refused";
  // An update prepares before its installer starts, which the user may decline.
  prepare_before_install(*f.handlers.app, quitting);
  EXPECT_TRUE(f.backend->log->calls.empty());
  EXPECT_FALSE(quitting.load());
  framework::RunEvent exit{framework::RunEventKind::Exit};
  on_run_event(f.handlers.app, exit, quitting);
  EXPECT_EQ(f.backend->log->calls, std::vector<std::string>{"remove"});
  EXPECT_TRUE(quitting.load());
}

}  // namespace
}  // namespace velmora::shell::tray
