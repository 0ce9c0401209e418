#pragma once
// The agent's top-level window on the test's X server, found by the process
// id it carries (_NET_WM_PID). Waits follow the server's events.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora::program::testing {

class XWindows {
 public:
  XWindows() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    // Windows come and go while they are looked at: a request about one that
    // is gone fails, and that is no reason to end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
  }
  ~XWindows() {
    if (display_) XCloseDisplay(display_);
  }
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The mapped (or any, when !mapped_only) top-level window of the process.
  std::optional<Window> window_of(pid_t pid, bool mapped_only) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::optional<Window> found;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) return found;
    for (unsigned int i = 0; i < n && !found; ++i) {
      if (pid_of(children[i]) != pid) continue;
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(display_, children[i], &attrs)) continue;
      if (!mapped_only || attrs.map_state == IsViewable) found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  // Waits until the process has a shown window (shown) or none (!shown).
  bool wait_shown(pid_t pid, bool shown, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return wait([&] { return window_of(pid, true).has_value() == shown; }, limit);
  }

  // Asks the window to close, as a window manager's close button does.
  void request_close(Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  std::optional<pid_t> pid_of(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<pid_t> pid;
    if (XGetWindowProperty(display_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && format == 32) {
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
  }

  // Re-checks after every batch of events: creations, maps and unmaps of
  // top-level windows, and property changes of the windows watched.
  bool wait(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      XSync(display_, False);
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == CreateNotify) XSelectInput(display_, e.xcreatewindow.window, PropertyChangeMask | StructureNotifyMask);
      }
      if (done()) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }

  Display* display_ = nullptr;
  Atom pid_atom_ = 0;
};

}  // namespace velmora::program::testing
