/*
 * Tests cover the permissions report that providers hand out: its exact JSON wire form, its
 * equality, the Windows provider that refuses every request, how a Linux session picks a display
 * server and limitations, and the provider chosen for the build platform. Reports come either from
 * a provider's status() or from aggregate initialisation. to_json serialises them and the tests
 * compare the result as an exact string, so key order, casing and enum spellings are all part of
 * the contract.
 */
#include "core/permissions.h"
#include "util/json.h"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

// The Windows provider's report serialises with a null display server, empty item and limitation
// lists, ready true and restartRequired false.
TEST(PermissionsReportTest, WritesTheWireForm) {
  EXPECT_EQ(to_json(WindowsPermissions().status()).dump(),
            R"({"platform":"WINDOWS","displayServer":null,"items":[],"limitations":[],"ready":true,"restartRequired":false})");

  // The aggregate order is platform, display server, items, limitations, ready, restart required;
  // each item is kind, state, required. This report is not ready and needs a restart, and both
  // show up in the JSON.
  PermissionsReport mac{Platform::Macos, std::nullopt,
                        {{PermissionKind::Accessibility, PermissionState::NotDetermined, true},
                         {PermissionKind::InputMonitoring, PermissionState::Unsupported, false}},
                        {}, false, true};
  EXPECT_EQ(to_json(mac).dump(),
            R"({"platform":"MACOS","displayServer":null,"items":[{"kind":"accessibility","state":"not-determined",)"
            R"("required":true},{"kind":"input-monitoring","state":"unsupported","required":false}],)"
            R"("limitations":[],"ready":false,"restartRequired":true})");

  // The trailing fields are left out here, and the expected text shows they default to ready true
  // and restartRequired false.
  PermissionsReport wayland{Platform::Linux, DisplayServer::Wayland, {},
                            {PlatformLimitation::ScreenshotPortal, PlatformLimitation::InputCounts}};
  EXPECT_EQ(to_json(wayland).dump(),
            R"({"platform":"LINUX","displayServer":"wayland","items":[],)"
            R"("limitations":["screenshot-portal","input-counts"],"ready":true,"restartRequired":false})");
}

// Two calls to status() compare equal. Swapping two limitations makes the reports unequal, so
// lists compare in order, not as sets, and restart_required alone is enough to make them differ.
TEST(PermissionsReportTest, EqualityComparesListsInOrder) {
  WindowsPermissions windows;
  EXPECT_EQ(windows.status(), windows.status());
  PermissionsReport a{Platform::Linux, DisplayServer::Wayland, {},
                      {PlatformLimitation::InputCounts, PlatformLimitation::ActiveWindow}};
  PermissionsReport b = a;
  std::swap(b.limitations[0], b.limitations[1]);
  EXPECT_NE(a, b);
  b = a;
  b.restart_required = true;
  EXPECT_NE(a, b);
}

// Every permission kind fails both request and open_settings with Unsupported. The request error
// must equal the whole BridgeError, message included, while open_settings is checked only by code.
TEST(PermissionsReportTest, WindowsRefusesToAsk) {
  WindowsPermissions windows;
  for (auto kind : {PermissionKind::ScreenRecording, PermissionKind::Accessibility, PermissionKind::InputMonitoring}) {
    auto requested = windows.request(kind);
    ASSERT_FALSE(requested);
    EXPECT_EQ(requested.error(), error::BridgeError::make(error::ErrorCode::Unsupported, "permissions are macOS only"));
    auto opened = windows.open_settings(kind);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code(), error::ErrorCode::Unsupported);
  }
}

// Each case's session fields are session type, WAYLAND_DISPLAY and DISPLAY. An "x11" or "wayland"
// session type decides even when a socket says otherwise. An unknown type such as "tty" falls back
// to a non-empty WAYLAND_DISPLAY, then to DISPLAY. An empty WAYLAND_DISPLAY counts as absent, and
// with nothing set the display server is null. Wayland always adds the same three limitations in
// this fixed order.
TEST(PermissionsReportTest, LinuxReportFollowsTheSession) {
  struct Case {
    const char* name;
    LinuxSession session;
    const char* json;
  };
  const char* x11 =
      R"({"platform":"LINUX","displayServer":"x11","items":[],"limitations":[],"ready":true,"restartRequired":false})";
  const char* wayland =
      R"({"platform":"LINUX","displayServer":"wayland","items":[],"limitations":["input-counts","active-window",)"
      R"("screenshot-portal"],"ready":true,"restartRequired":false})";
  const Case cases[] = {
      {"session type x11", {"x11", "wayland-0", ":0"}, x11},
      {"session type wayland", {"wayland", std::nullopt, ":0"}, wayland},
      {"tty session with a wayland socket", {"tty", "wayland-0", ":0"}, wayland},
      {"only DISPLAY", {std::nullopt, std::nullopt, ":13"}, x11},
      {"empty WAYLAND_DISPLAY", {std::nullopt, "", ":13"}, x11},
      {"nothing", {std::nullopt, std::nullopt, std::nullopt},
       R"({"platform":"LINUX","displayServer":null,"items":[],"limitations":[],"ready":true,"restartRequired":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(linux_report(c.session)).dump(), c.json) << c.name;
}

// The provider that platform_permissions returns for this build is ready with no items and refuses
// requests with the same macOS-only message as the Windows provider.
TEST(PermissionsReportTest, PlatformProviderIsReadyAndAsksNothing) {
  auto provider = platform_permissions();
  auto report = provider->status();
  EXPECT_TRUE(report.ready);
  EXPECT_TRUE(report.items.empty());
  EXPECT_EQ(provider->request(PermissionKind::Accessibility).error().message(), "permissions are macOS only");
}

}  // namespace
}  // namespace velmora::core
