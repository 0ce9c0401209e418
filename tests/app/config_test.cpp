#include "app/config.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "framework/assets.h"
#include "shell/tray.h"

namespace velmora::app::config {
namespace {

TEST(Config, IdentityAndPackage) {
  const Config& c = config();
  EXPECT_EQ(c.identifier, "com.velmora.desktop");
  EXPECT_EQ(c.product_name, "Velmora");
  EXPECT_EQ(c.version, "2.0.4");
  auto p = package_info(c);
  EXPECT_EQ(p.name, "Velmora");
  EXPECT_EQ(p.version.major, 2u);
  EXPECT_EQ(p.version.minor, 0u);
  EXPECT_EQ(p.version.patch, 4u);
  EXPECT_TRUE(p.version.prerelease.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.package_name, "velmora-desktop");
}

TEST(Config, OneMainWindowCentredWithAMinimumSize) {
  const Config& c = config();
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig* w = window(c, "main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(window(c, "other"), nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Velmora");
  EXPECT_EQ(std::make_pair(w->width, w->height), std::make_pair(460, 650));
  EXPECT_EQ(std::make_pair(w->min_width, w->min_height), std::make_pair(460, 480));
  EXPECT_TRUE(w->center);
  EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable && w->decorations);
  EXPECT_TRUE(w->visible && w->focus);
  EXPECT_FALSE(w->skip_taskbar || w->always_on_top || w->fullscreen || w->maximized);
}

TEST(Config, PolicyIsExactAndStyleSrcIsExempt) {
  const Config& c = config();
  EXPECT_EQ(std::string(c.content_security_policy),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "img-src 'self' data: blob: https:; connect-src 'self' ipc: http://ipc.localhost " +
                std::string(VELMORA_WEB_APP_ORIGIN) + " " + VELMORA_STAGING_WEB_APP_ORIGIN + " http://localhost:*");
  EXPECT_EQ(std::string_view(VELMORA_WEB_APP_ORIGIN).substr(0, 8), "https://");
  EXPECT_EQ(std::string_view(VELMORA_STAGING_WEB_APP_ORIGIN).substr(0, 8), "https://");
  ASSERT_EQ(c.policy_exemptions.size(), 1u);
  EXPECT_EQ(c.policy_exemptions[0], "style-src");
  // The documents are served with this policy, extended only in "script-src".
  std::string_view hashes[] = {"'sha256-x'"};
  auto served = framework::assets::policy_with_hashes(c.content_security_policy, hashes);
  EXPECT_NE(served.find("script-src 'self' 'sha256-x'; style-src 'self' 'unsafe-inline'; "), std::string::npos);
}

TEST(Config, ContextHoldsTheTableAndThePackage) {
  framework::assets::Table table;
  auto ctx = generated_context(table);
  EXPECT_EQ(ctx.config, &config());
  EXPECT_EQ(ctx.assets, &table);
  EXPECT_EQ(ctx.package.name, "Velmora");
#ifndef _WIN32
  // Linux executables carry no icon: the window's is the tray's picture.
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 128u);
  EXPECT_EQ(ctx.default_window_icon->rgba, shell::tray::decode_png(tray_icon_png())->rgba);
#endif
}

TEST(TrayPicture, IsTheMark128PixelsSquareIn8BitRgba) {
  auto png = tray_icon_png();
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 6) << "colour type RGBA";
  EXPECT_EQ(png[28], 0) << "not interlaced";
  auto image = shell::tray::decode_png(png);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 128u);
  ASSERT_EQ(image->height, 128u);
  auto pixel = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = &image->rgba[(y * 128 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));            // a rounded corner
  EXPECT_EQ(pixel(64, 8), (std::vector<int>{255, 68, 1, 255}));      // the brand-orange body
  EXPECT_EQ(pixel(80, 64), (std::vector<int>{255, 255, 255, 255}));  // the clock's hand
}

// Two pixels of an icon with alpha, and two of an old icon whose outline is in the mask.
TEST(IconPixels, BecomeRgbaWithAlphaFromTheMaskWhenTheColourHasNone) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> colour, mask, rgba;
  };
  const Case cases[] = {
      {"alpha kept, mask ignored",
       {0x10, 0x20, 0x30, 0xff, 0x40, 0x50, 0x60, 0x80},
       {0xff, 0xff, 0xff, 0, 0, 0, 0, 0},
       {0x30, 0x20, 0x10, 0xff, 0x60, 0x50, 0x40, 0x80}},
      {"one non-zero alpha is enough",
       {0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 1},
       {0, 0, 0, 0, 0, 0, 0, 0},
       {0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 1}},
      {"no alpha: opaque where the mask is black",
       {0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0},
       {0, 0, 0, 0, 0xff, 0xff, 0xff, 0},
       {0x30, 0x20, 0x10, 0xff, 0x60, 0x50, 0x40, 0}},
      {"a shorter mask covers only its pixels",
       {1, 2, 3, 0, 4, 5, 6, 0},
       {0, 0, 0, 0},
       {3, 2, 1, 0xff, 6, 5, 4, 0}},
      {"empty", {}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(icon_rgba(c.colour, c.mask), c.rgba) << c.name;
  }
}

}  // namespace
}  // namespace velmora::app::config
