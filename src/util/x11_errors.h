#pragma once
// Xlib reports errors through one process-wide handler whose default ends
// the process. Every module that talks to X on a connection of its own
// traps that connection's errors through this one helper, so that traps on
// several threads can overlap and the handler found before comes back when
// the last trap ends.
#include <string>

typedef struct _XDisplay Display;

namespace velmora::util::x11 {

class ErrorTrap {
 public:
  // From now on, errors on `display` are kept here instead of reaching the
  // previous handler; errors of other connections still go there.
  explicit ErrorTrap(Display* display);
  // Collects the errors still on their way, then stops trapping.
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // The first error since the trap was set or last taken, as the server's
  // text ("X error" when it has none); "" for none. Waits for the server.
  std::string take_error();

 private:
  Display* display_;
};

}  // namespace velmora::util::x11
