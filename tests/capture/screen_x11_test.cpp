#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "capture/screen.h"
#include "capture/screenshot.h"
#include "harness/capture_log.h"

// After the test headers: Xlib's macros (None, Status) clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <webp/decode.h>

namespace velmora::capture::screen {
namespace {

using Rgb = std::array<int, 3>;

// Coloured windows and declared monitors on the test's X server. Monitors a
// client declares live as long as its connection, so the fixture keeps it open.
class X11Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: no X server to capture";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    root_ = DefaultRootWindow(display_);
    width_ = DisplayWidth(display_, DefaultScreen(display_));
    height_ = DisplayHeight(display_, DefaultScreen(display_));
  }

  void TearDown() override {
    if (!display_) return;
    for (Window w : windows_) XDestroyWindow(display_, w);
    for (Atom a : monitors_) XRRDeleteMonitor(display_, root_, a);
    XSync(display_, False);
    XCloseDisplay(display_);
    display_ = nullptr;
    windows_.clear();
    monitors_.clear();
  }

  void paint(int x, int y, int w, int h, Rgb c) {
    Visual* v = DefaultVisual(display_, DefaultScreen(display_));
    auto place = [](unsigned long mask, int value) {
      int shift = 0;
      while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
      }
      return static_cast<unsigned long>(value) << shift;
    };
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = place(v->red_mask, c[0]) | place(v->green_mask, c[1]) | place(v->blue_mask, c[2]);
    Window win = XCreateWindow(display_, root_, x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(display_, win);
    XSync(display_, False);
    windows_.push_back(win);
  }

  // The first monitor declared takes over the server's own output, so that
  // the declared monitors are the only ones.
  void declare_monitor(const char* name, int x, int y, int w, int h, bool primary) {
    XRRScreenResources* res = XRRGetScreenResources(display_, root_);
    const bool take_output = monitors_.empty() && res && res->noutput > 0;
    XRRMonitorInfo* m = XRRAllocateMonitor(display_, take_output ? 1 : 0);
    m->name = XInternAtom(display_, name, False);
    m->x = x;
    m->y = y;
    m->width = w;
    m->height = h;
    m->mwidth = w / 4;
    m->mheight = h / 4;
    m->primary = primary;
    if (take_output) m->outputs[0] = res->outputs[0];
    XRRSetMonitor(display_, root_, m);
    XSync(display_, False);
    monitors_.push_back(m->name);
    XRRFreeMonitors(m);
    if (res) XRRFreeScreenResources(res);
  }

  static Rgb pixel(const CaptureFrame& f, int x, int y) {
    const auto* p = &f.rgba[(std::size_t(y) * f.width + std::size_t(x)) * 4];
    EXPECT_EQ(p[3], 255);
    return {p[0], p[1], p[2]};
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<Window> windows_;
  std::vector<Atom> monitors_;
};

TEST_F(X11Screen, CapturesTheScreenOpaqueInRgbOrder) {
  paint(20, 30, 60, 40, {250, 10, 20});
  paint(100, 30, 60, 40, {10, 240, 30});
  paint(180, 30, 60, 40, {5, 20, 230});
  auto r = capture_monitors(false);
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_EQ(r->size(), 1u);
  const auto& f = (*r)[0];
  EXPECT_EQ(int(f.width), width_);
  EXPECT_EQ(int(f.height), height_);
  EXPECT_EQ(pixel(f, 40, 50), (Rgb{250, 10, 20}));
  EXPECT_EQ(pixel(f, 120, 50), (Rgb{10, 240, 30}));
  EXPECT_EQ(pixel(f, 200, 69), (Rgb{5, 20, 230}));
}

TEST_F(X11Screen, TwoMonitorsComeMainFirst) {
  const int half = width_ / 2;
  declare_monitor("VELMORA-LEFT", 0, 0, half, height_, false);
  declare_monitor("VELMORA-RIGHT", half, 0, width_ - half, height_, true);
  paint(10, 10, 50, 50, {200, 30, 30});
  paint(half + 10, 10, 50, 50, {30, 30, 200});

  auto all = capture_monitors(true);
  ASSERT_TRUE(all.ok()) << all.error().display();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(int((*all)[0].width), width_ - half);
  EXPECT_EQ(pixel((*all)[0], 20, 20), (Rgb{30, 30, 200}));
  EXPECT_EQ(int((*all)[1].width), half);
  EXPECT_EQ(pixel((*all)[1], 20, 20), (Rgb{200, 30, 30}));

  auto main_only = capture_monitors(false);
  ASSERT_TRUE(main_only.ok());
  ASSERT_EQ(main_only->size(), 1u);
  EXPECT_EQ(pixel((*main_only)[0], 20, 20), (Rgb{30, 30, 200}));
}

TEST_F(X11Screen, MonitorOutsideTheScreenIsSkippedOrFailsTheCapture) {
  const int half = width_ / 2;
  declare_monitor("VELMORA-LEFT", 0, 0, half, height_, true);
  declare_monitor("VELMORA-RIGHT", half, 0, width_ - half, height_, false);
  declare_monitor("VELMORA-GHOST", width_ + 100, 0, 300, 200, false);
  {
    fakes::CaptureLog log;
    auto r = capture_monitors(true);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->size(), 2u);
    auto warnings = log.find("a secondary monitor could not be captured; skipped");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(fakes::CaptureLog::field(warnings[0], "monitor"), "2");
  }
  TearDown();
  SetUp();
  declare_monitor("VELMORA-GHOST", width_ + 100, 0, 300, 200, true);
  auto r = capture_monitors(true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ScreenshotError::os("capture monitor failed"));
}

TEST_F(X11Screen, SystemScreenshotterMakesThreeImagesOfTheScreen) {
  auto shots = make_system_screenshotter();
  auto r = shots->take(true, true);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->monitor_count, 1u);
  int w = 0, h = 0;
  ASSERT_TRUE(WebPGetInfo(r->original.data(), r->original.size(), &w, &h));
  EXPECT_EQ(w, std::min(width_, 1920));
  ASSERT_TRUE(WebPGetInfo(r->tooltip.data(), r->tooltip.size(), &w, &h));
  EXPECT_EQ(h, std::min(height_, 300));
  ASSERT_TRUE(WebPGetInfo(r->thumb.data(), r->thumb.size(), &w, &h));
  EXPECT_EQ(h, std::min(height_, 100));
}

}  // namespace
}  // namespace velmora::capture::screen
