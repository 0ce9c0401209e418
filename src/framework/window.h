#pragma once
// A native window as the shell sees it: visibility, focus, the sizes it
// reports and the events it delivers.
#include <cstdint>
#include <functional>
#include <string>

#include "util/result.h"

namespace velmora::framework {

using Status = util::Result<void, std::string>;  // error: the failure's description

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What placing a window reads and changes. Sizes are physical pixels.
class WindowMetrics {
 public:
  virtual ~WindowMetrics() = default;
  // The scale factor of the monitor that holds the window; an error when there is no monitor.
  virtual util::Result<double, std::string> scale_factor() = 0;
  // The height of that monitor's work area (the screen less panels and taskbar).
  virtual util::Result<std::uint32_t, std::string> work_area_height() = 0;
  // With the frame and title bar.
  virtual util::Result<PhysicalSize, std::string> outer_size() = 0;
  // The client area.
  virtual util::Result<PhysicalSize, std::string> inner_size() = 0;
  // Logical pixels.
  virtual Status set_inner_size(double width, double height) = 0;
  // Centres the window in its monitor's work area.
  virtual Status center() = 0;
};

enum class WindowEventKind : std::uint8_t { CloseRequested, Focused, Resized, Moved, Destroyed, ScaleFactorChanged };

struct WindowEvent {
  WindowEventKind kind;
  bool focused = false;  // Focused: gained (true) or lost

  // CloseRequested only: the window stays open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// Runs on the main thread.
using WindowEventHandler = std::function<void(WindowEvent&)>;

class Window : public WindowMetrics {
 public:
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  // Shows, unminimises and focuses, stopping at the first failure.
  virtual Status present() {
    if (auto r = show(); !r) return r;
    if (auto r = unminimize(); !r) return r;
    return set_focus();
  }
  virtual bool is_visible() { return false; }

  util::Result<double, std::string> scale_factor() override { return unsupported(); }
  util::Result<std::uint32_t, std::string> work_area_height() override { return unsupported(); }
  util::Result<PhysicalSize, std::string> outer_size() override { return unsupported(); }
  util::Result<PhysicalSize, std::string> inner_size() override { return unsupported(); }
  Status set_inner_size(double, double) override { return unsupported(); }
  Status center() override { return unsupported(); }
  // Moves the outer top-left corner to this point, in logical pixels.
  virtual Status move_to(int /*x*/, int /*y*/) { return unsupported(); }

  // Replaces the window's event handler. Without one a close request closes
  // the window and asks the run loop to end.
  virtual void on_event(WindowEventHandler /*handler*/) {}

 protected:
  static util::Err<std::string> unsupported() { return util::Err{std::string("not supported by this window")}; }
};

// What the backends' windows share: the event handler lives on the main
// thread; a handler given on another thread is posted there.
class HandlerWindow : public Window {
 public:
  void on_event(WindowEventHandler handler) override;

 protected:
  virtual bool on_main() const = 0;
  // Runs the task on the main thread.
  virtual Status post(std::function<void()> task) = 0;
  // Main thread.
  void deliver(WindowEvent& event) {
    if (handler_) handler_(event);
  }

 private:
  WindowEventHandler handler_;  // main thread only
};

}  // namespace velmora::framework
