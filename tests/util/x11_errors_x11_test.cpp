// The shared X error trap against a real X server (Xvfb).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness/counter.h"
#include "util/x11_errors.h"

// Last: Xlib's macros (None, Status, ...) would break GoogleTest's headers.
#include <X11/Xlib.h>

namespace velmora::util::x11 {
namespace {

std::atomic<int> g_outside_errors{0};
int outside_handler(Display*, XErrorEvent*) {
  ++g_outside_errors;
  return 0;
}

// A request that the server refuses with BadWindow.
void provoke(Display* d) { XMapWindow(d, 0x1234); }

// Xlib loads its error texts on the first call that asks for one, and does
// so without a lock. Several traps reading their first texts at once must not
// race there: this case comes first so that nothing has loaded them yet.
TEST(X11ErrorTrapTest, FirstErrorTextsReadOnSeveralThreadsAtOnce) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
  constexpr std::size_t kThreads = 8;
  fakes::Counter ready;
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Display* display = XOpenDisplay(nullptr);
      if (!display) return;
      {
        ErrorTrap trap(display);
        provoke(display);
        XSync(display, False);
        ready.add();
        ready.wait_for(kThreads);
        errors[i] = trap.take_error();
      }
      XCloseDisplay(display);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_NE(e.find("BadWindow"), std::string::npos) << e;
}

// Two threads whose traps overlap and end in the other order than they
// began: each keeps its own errors throughout, errors of an untrapped
// connection reach the handler found before, and that handler is back at the end.
TEST(X11ErrorTrapTest, OverlappingTrapsKeepTheirOwnErrorsAndRestoreTheHandler) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
  Display* a_display = XOpenDisplay(nullptr);
  Display* b_display = XOpenDisplay(nullptr);
  Display* outside = XOpenDisplay(nullptr);
  ASSERT_TRUE(a_display && b_display && outside);
  XErrorHandler original = XSetErrorHandler(outside_handler);

  fakes::Counter a_in, b_in, a_out, outside_done;
  std::string a_error, b_first, b_after_a;
  std::thread a([&] {
    {
      ErrorTrap trap(a_display);
      a_in.add();
      b_in.wait_for(1);
      provoke(a_display);
      a_error = trap.take_error();
    }
    a_out.add();
  });
  std::thread b([&] {
    a_in.wait_for(1);
    ErrorTrap trap(b_display);
    b_in.add();
    provoke(b_display);
    b_first = trap.take_error();
    a_out.wait_for(1);  // the trap begun first has ended; this one still holds
    provoke(b_display);
    b_after_a = trap.take_error();
    outside_done.wait_for(1);
  });
  a_out.wait_for(1);
  provoke(outside);
  XSync(outside, False);
  outside_done.add();
  a.join();
  b.join();

  EXPECT_NE(a_error.find("BadWindow"), std::string::npos) << a_error;
  EXPECT_NE(b_first.find("BadWindow"), std::string::npos) << b_first;
  EXPECT_NE(b_after_a.find("BadWindow"), std::string::npos) << b_after_a;
  EXPECT_EQ(g_outside_errors.load(), 1);
  EXPECT_EQ(XSetErrorHandler(original), outside_handler);  // nothing of ours left installed
  {
    ErrorTrap quiet(a_display);
    EXPECT_EQ(quiet.take_error(), "");
  }
  XCloseDisplay(a_display);
  XCloseDisplay(b_display);
  XCloseDisplay(outside);
}

}  // namespace
}  // namespace velmora::util::x11
