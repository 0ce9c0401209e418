#pragma once
// The desktop framework's application handle as the core sees it: windows by
// label, events to the web view, and posting work to the main thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velmora::framework {

using Status = util::Result<void, std::string>;  // error: the failure's description

class Window {
 public:
  virtual ~Window() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Delivers an event to every web view of the windows with this label.
  virtual Status emit_to(std::string_view label, std::string_view event, const std::string& payload) = 0;
  // Runs the task later on the main thread; never waits for it.
  virtual Status post_to_main(std::function<void()> task) = 0;
};

}  // namespace velmora::framework
