#pragma once
// The desktop framework's application handle as the core sees it: windows by
// label, events to the web view, the main thread, managed state and the run
// loop's exit requests.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/state.h"
#include "framework/window.h"
#include "util/json_fwd.h"
#include "util/result.h"

namespace velmora::framework {

// The exit code of an exit request that restarts the program.
inline constexpr int kRestartExitCode = std::numeric_limits<std::int32_t>::max();

enum class RunEventKind : std::uint8_t {
  ExitRequested,  // someone asked the run loop to end; may be refused
  Exit,           // the run loop is about to end: the last event
};

struct RunEvent {
  RunEventKind kind;
  std::optional<int> code;  // ExitRequested: the code asked for, none from outside

  // ExitRequested only: the run loop goes on.
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};

class AppHandle;
// Runs on the main thread.
using RunEventHandler = std::function<void(const std::shared_ptr<AppHandle>&, RunEvent&)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Delivers an event to every web view of the windows with this label; never waits.
  virtual Status emit_to(std::string_view label, std::string_view event, const std::string& payload) = 0;
  // Runs the task later on the main thread; never waits for it.
  virtual Status post_to_main(std::function<void()> task) = 0;

  // True on the thread that runs the event loop.
  virtual bool on_main_thread() const { return false; }
  // Runs the task at once when called on the main thread, else posts it.
  Status run_on_main(std::function<void()> task) {
    if (on_main_thread()) {
      task();
      return {};
    }
    return post_to_main(std::move(task));
  }

  // Asks the run loop to end: with a code from the program itself, without
  // one from outside (a signal, the session ending). The run handler may
  // refuse it. False when the request cannot be delivered (no run loop).
  virtual bool request_exit(std::optional<int> /*code*/) { return false; }
  // Ends the run loop with the restart code and starts the program again.
  virtual bool restart() { return false; }
  // Ends the process at once, without the run loop's exit events.
  [[noreturn]] virtual void exit_now(int code);

  ManagedState& state() { return state_; }

 private:
  ManagedState state_;
};

}  // namespace velmora::framework
