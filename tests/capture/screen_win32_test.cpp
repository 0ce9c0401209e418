#include <gtest/gtest.h>

#include "capture/screen.h"

#include <windows.h>

namespace velmora::capture::screen {
namespace {

LRESULT CALLBACK plain_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// A borderless topmost window of one colour at a known place.
class PaintedWindow {
 public:
  PaintedWindow(int x, int y, int w, int h, COLORREF colour) : brush_(CreateSolidBrush(colour)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = plain_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = brush_;
    wc.lpszClassName = L"VelmoraCaptureTest";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, x, y, w,
                              h, nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(window_);
    MSG msg;
    for (int i = 0; i < 20; ++i) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(10);
    }
  }
  ~PaintedWindow() {
    DestroyWindow(window_);
    UnregisterClassW(L"VelmoraCaptureTest", GetModuleHandleW(nullptr));
    DeleteObject(brush_);
  }

 private:
  HBRUSH brush_;
  HWND window_ = nullptr;
};

TEST(GdiCapture, MainMonitorInRgbOrder) {
  PaintedWindow red(40, 40, 120, 80, RGB(230, 20, 10));
  auto r = capture_monitors(false);
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_EQ(r->size(), 1u);
  const auto& f = (*r)[0];
  ASSERT_GT(f.width, 160u);
  ASSERT_GT(f.height, 120u);
  ASSERT_EQ(f.rgba.size(), std::size_t{f.width} * f.height * 4);
  const auto* p = &f.rgba[(std::size_t{80} * f.width + 100) * 4];
  EXPECT_EQ(p[0], 230);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 10);

  auto all = capture_monitors(true);
  ASSERT_TRUE(all.ok()) << all.error().display();
  EXPECT_GE(all->size(), 1u);
  EXPECT_EQ((*all)[0].width, f.width);
}

}  // namespace
}  // namespace velmora::capture::screen
