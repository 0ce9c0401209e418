// X11: the active window from the EWMH hints (or the input focus), its
// program through _NET_WM_PID and /proc, idle time from XScreenSaver.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sensors/window.h"
#include "util/unicode.h"
#include "util/x11_errors.h"

namespace velmora::sensors::window {
namespace {

// Title properties beyond this many bytes are not read (a title keeps 1000 characters).
constexpr long kMaxTitleLongs = 2048;

// A window can vanish between two requests: errors on our own connection
// are ignored while a reading runs.
class Connection {
 public:
  explicit Connection(const std::string& name) : d_(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
    if (d_) trap_.emplace(d_);
  }
  ~Connection() {
    if (!d_) return;
    trap_.reset();
    XCloseDisplay(d_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return d_; }

 private:
  Display* d_;
  std::optional<util::x11::ErrorTrap> trap_;
};

struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // format 8
  std::vector<unsigned long> items;  // format 32 (Xlib hands them out as longs)
};

std::optional<Property> read_property(Display* d, Window w, const char* name, long max_longs) {
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return std::nullopt;
  Property p;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, max_longs, False, AnyPropertyType, &p.type, &p.format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  if (data == nullptr || p.type == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  if (p.format == 8) {
    p.bytes.assign(data, data + count);
  } else if (p.format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);
    p.items.assign(longs, longs + count);
  }
  XFree(data);
  return p;
}

// The first 32-bit item of a property (a window id, a pid), when not zero.
std::optional<Window> first_item(Display* d, Window w, const char* name) {
  auto p = read_property(d, w, name, 1);
  if (!p || p->format != 32 || p->items.empty() || p->items[0] == None) return std::nullopt;
  return static_cast<Window>(p->items[0]);
}

bool has_property(Display* d, Window w, const char* name) { return read_property(d, w, name, 1).has_value(); }

// The focused window itself is often a child of the client's top-level window.
std::optional<Window> client_of(Display* d, Window w, Window root) {
  for (int depth = 0; depth < 32 && w != None && w != root; ++depth) {
    if (has_property(d, w, "_NET_WM_NAME") || has_property(d, w, "WM_NAME") || has_property(d, w, "_NET_WM_PID")) {
      return w;
    }
    Window r = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &r, &parent, &children, &n)) return std::nullopt;
    if (children) XFree(children);
    w = parent;
  }
  return std::nullopt;
}

std::optional<Window> active_window(Display* d, Window root) {
  if (auto w = first_item(d, root, "_NET_ACTIVE_WINDOW")) return *w;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == None || focus == PointerRoot) return std::nullopt;
  return client_of(d, focus, root);
}

std::string title_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  if (auto p = read_property(d, w, "_NET_WM_NAME", kMaxTitleLongs); p && p->format == 8 && p->type == utf8) {
    return util::repair_utf8({reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size()});
  }
  auto p = read_property(d, w, "WM_NAME", kMaxTitleLongs);
  if (!p || p->format != 8) return {};
  std::string_view raw(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size());
  if (p->type == XA_STRING) return util::latin1_to_utf8(raw);
  if (p->type == XInternAtom(d, "COMPOUND_TEXT", False)) {
    XTextProperty text{p->bytes.data(), p->type, 8, p->bytes.size()};
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(d, &text, &list, &n) >= Success && list && n > 0) {
      std::string out = util::repair_utf8(list[0]);
      XFreeStringList(list);
      return out;
    }
    if (list) XFreeStringList(list);
  }
  return util::repair_utf8(raw);
}

std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool runs_on_this_host(Display* d, Window w) {
  auto p = read_property(d, w, "WM_CLIENT_MACHINE", 64);
  if (!p || p->format != 8) return true;  // unknown: assume local
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return true;
  return std::string(p->bytes.begin(), p->bytes.end()) == host;
}

std::string program_of(Display* d, Window w) {
  auto pid = first_item(d, w, "_NET_WM_PID");
  // A pid names a process on the client's own host only.
  if (!pid || !runs_on_this_host(d, w)) return {};
  std::string proc = "/proc/" + std::to_string(*pid);
  std::vector<char> buf(PATH_MAX);
  ssize_t n = readlink((proc + "/exe").c_str(), buf.data(), buf.size());
  if (n > 0) {
    std::string path(buf.data(), static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";  // the file was replaced while it ran
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return app_name_from_path(path);
  }
  return app_name_from_path(read_first_line(proc + "/comm"));
}

class X11WindowSource : public WindowSource {
 public:
  explicit X11WindowSource(std::string display) : display_(std::move(display)) {}

  std::optional<ForegroundWindow> foreground_window() override {
    Connection c(display_);
    Display* d = c.get();
    if (!d) return std::nullopt;
    Window root = DefaultRootWindow(d);
    auto w = active_window(d, root);
    if (!w) return std::nullopt;
    return make_foreground_window(title_of(d, *w), program_of(d, *w));
  }

 private:
  std::string display_;
};

class X11IdleSource : public IdleSource {
 public:
  explicit X11IdleSource(std::string display) : display_(std::move(display)) {}

  std::optional<std::uint32_t> idle_seconds() override {
    Connection c(display_);
    Display* d = c.get();
    int event_base = 0, error_base = 0;
    if (!d || !XScreenSaverQueryExtension(d, &event_base, &error_base)) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<std::uint32_t> seconds;
    if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info)) {
      seconds = static_cast<std::uint32_t>(std::min<unsigned long>(info->idle / 1000, UINT32_MAX));
    }
    XFree(info);
    return seconds;
  }

 private:
  std::string display_;
};

}  // namespace

std::shared_ptr<WindowSource> make_system_window_source(std::string display) {
  return std::make_shared<X11WindowSource>(std::move(display));
}

std::shared_ptr<IdleSource> make_system_idle_source(std::string display) {
  return std::make_shared<X11IdleSource>(std::move(display));
}

}  // namespace velmora::sensors::window
