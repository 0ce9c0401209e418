#include <X11/Xlib.h>

#include <map>
#include <mutex>

#include "util/x11_errors.h"

namespace velmora::util::x11 {
namespace {

struct Trapped {
  int traps = 0;
  int first_error = 0;
};

// Everything the handler reads is read under this lock; nothing calls into
// Xlib while holding it except XSetErrorHandler, which never calls a handler.
std::mutex g_mutex;
std::map<Display*, Trapped> g_trapped;
int g_active = 0;
XErrorHandler g_previous = nullptr;

// Xlib loads its error texts on the first call that asks for one, without a
// lock; two threads doing that at once race inside Xlib.
std::mutex g_text_mutex;

int handler(Display* display, XErrorEvent* event) {
  XErrorHandler previous;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_trapped.find(display);
    if (it != g_trapped.end()) {
      if (it->second.first_error == 0) it->second.first_error = event->error_code;
      return 0;
    }
    previous = g_previous;
  }
  return previous ? previous(display, event) : 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  std::lock_guard lock(g_mutex);
  ++g_trapped[display_].traps;
  if (g_active++ == 0) g_previous = XSetErrorHandler(handler);
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);  // errors still on their way are this trap's
  std::lock_guard lock(g_mutex);
  auto it = g_trapped.find(display_);
  if (--it->second.traps == 0) g_trapped.erase(it);
  if (--g_active == 0) {
    XSetErrorHandler(g_previous);
    g_previous = nullptr;
  }
}

std::string ErrorTrap::take_error() {
  XSync(display_, False);
  int code;
  {
    std::lock_guard lock(g_mutex);
    auto& t = g_trapped[display_];
    code = t.first_error;
    t.first_error = 0;
  }
  if (code == 0) return {};
  char text[256] = {};
  {
    std::lock_guard lock(g_text_mutex);
    XGetErrorText(display_, code, text, sizeof text);
  }
  return text[0] ? std::string(text) : std::string("X error");
}

}  // namespace velmora::util::x11
