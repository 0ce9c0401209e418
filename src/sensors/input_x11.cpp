// Key and button releases from XInput2 raw events on the root window. Raw
// events reach us whatever window has the focus, without a grab, and carry
// no window or pointer position; only the event type and button are read.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "sensors/hooks_thread.h"
#include "util/thread_name.h"

namespace velmora::sensors::input {
namespace {

class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EventFd() {
    if (fd_ >= 0) close(fd_);
  }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void signal() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

void count_raw_event(int evtype, int detail, InputCounts& counts) {
  if (evtype == XI_RawKeyRelease) {
    counts.keyboard.fetch_add(1, std::memory_order_relaxed);
  } else if (evtype == XI_RawButtonRelease && detail >= 1 && detail <= 3) {
    // 1-3 are left, middle and right; 4-7 the wheel, 8 and up the side buttons.
    counts.mouse.fetch_add(1, std::memory_order_relaxed);
  }
}

// Opens our own connection and selects raw releases of the master devices
// (selecting every device would count each event twice: slave and master).
util::Result<int, InputError> select_raw_releases(Display* display) {
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) {
    return util::Err{InputError::unsupported()};
  }
  int major = 2, minor = 0;
  if (XIQueryVersion(display, &major, &minor) != Success) return util::Err{InputError::unsupported()};

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyRelease);
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  if (XISelectEvents(display, DefaultRootWindow(display), &mask, 1) != Success) {
    return util::Err{InputError::failed("could not install the input hooks")};
  }
  XSync(display, False);
  return opcode;
}

void drain_events(Display* display, int opcode, InputCounts& counts) {
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != opcode) continue;
    if (!XGetEventData(display, &cookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    count_raw_event(cookie.evtype, raw->detail, counts);
    XFreeEventData(display, &cookie);
  }
}

void hooks_body(HooksReport& report, const std::shared_ptr<InputCounts>& counts) {
  util::name_this_thread(kHooksThreadName);

  if (auto claimed = claim_active_counts(counts.get()); !claimed) {
    report.failed(std::move(claimed).error());
    return;
  }
  struct Release {
    InputCounts* counts;
    ~Release() { release_active_counts(counts); }
  } release{counts.get()};

  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    report.failed(InputError::unsupported());
    return;
  }
  auto opcode = select_raw_releases(display.get());
  if (!opcode) {
    report.failed(std::move(opcode).error());
    return;
  }
  auto wake = std::make_shared<EventFd>();
  if (!wake->ok()) {
    report.failed(InputError::failed("could not install the input hooks"));
    return;
  }
  if (!report.ready([wake] { wake->signal(); })) return;

  for (;;) {
    drain_events(display.get(), *opcode, *counts);
    pollfd fds[2] = {{ConnectionNumber(display.get()), POLLIN, 0}, {wake->fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
  }
}

class X11HooksInstaller : public HooksInstaller {
 public:
  util::Result<std::unique_ptr<InputHooks>, InputError> install(std::shared_ptr<InputCounts> counts) override {
    return run_hooks_thread([counts](HooksReport& report) { hooks_body(report, counts); });
  }
};

}  // namespace

std::unique_ptr<HooksInstaller> platform_hooks_installer() { return std::make_unique<X11HooksInstaller>(); }

}  // namespace velmora::sensors::input
