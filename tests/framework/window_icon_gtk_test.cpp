/*
 * Checks that a window icon given in the application config reaches the GTK main window. The
 * helper builds a hidden application whose assets stub answers every path with a small page. It
 * reads the icon from the native window and hands back its own reference. One test round-trips a
 * 2×1 RGBA icon; the other expects no icon when the pixels are too few or none are given.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "framework/application.h"
#include "framework/window_gtk.h"

namespace velmora::framework {
namespace {

GdkPixbuf* icon_of_window_with(std::optional<WindowIcon> icon) {
  AppConfig config;
  config.window.visible = false;
  config.window.icon = std::move(icon);
  config.assets = [](std::string_view) { return AssetResponse{200, "text/html", {}, "<!doctype html><p>icon"}; };
  auto app = create_application(std::move(config));
  EXPECT_TRUE(app) << (app ? "" : app.error().text);
  if (!app) return nullptr;
  auto window = std::static_pointer_cast<gtk::MainWindow>((*app)->window("main"));
  GdkPixbuf* pixbuf = gtk_window_get_icon(window->native());
  // gtk_window_get_icon adds no reference, and the application and window are destroyed on return,
  // so the caller gets its own reference to unref.
  return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

TEST(WindowIcon, TheWindowShowsTheIconItIsGiven) {
  GdkPixbuf* icon = icon_of_window_with(WindowIcon{{255, 68, 1, 255, 0, 0, 0, 0}, 2, 1});
  ASSERT_TRUE(icon);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 2);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 1);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  const guint8* px = gdk_pixbuf_read_pixels(icon);
  EXPECT_EQ(std::vector<int>(px, px + 8), (std::vector<int>{255, 68, 1, 255, 0, 0, 0, 0}));
  g_object_unref(icon);
}

TEST(WindowIcon, PixelsShortOfTheSizeOrNoIconLeaveTheDefault) {
  // A 2×1 RGBA icon needs 2·1·4 = 8 bytes; four bytes falls short.
  EXPECT_FALSE(icon_of_window_with(WindowIcon{{1, 2, 3, 4}, 2, 1}));
  EXPECT_FALSE(icon_of_window_with(std::nullopt));
}

}  // namespace
}  // namespace velmora::framework
