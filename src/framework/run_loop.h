#pragma once
// What the applications of every desktop backend do alike: an exit request
// goes through the run loop and the run handler may refuse it; the final
// exit event runs once; a restart starts the program again after it.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "diag/log.h"
#include "framework/application.h"

namespace velmora::framework {

class RunLoopApplication : public Application, public std::enable_shared_from_this<RunLoopApplication> {
 public:
  bool request_exit(std::optional<int> code) final;
  bool restart() final;

 protected:
  explicit RunLoopApplication(AppConfig config) : config_(std::move(config)) {}

  // Main thread. Unless the run handler refuses, the loop is told to end.
  void handle_exit_request(std::optional<int> code);
  // Main thread: the loop has been told to end. A loop that has not started
  // yet (an exit asked for while set-up still runs) must not start.
  bool stopping() const { return stopping_; }
  // Main thread, once the loop has ended however it did: the final exit event, once.
  void exit_event();
  // Main thread, after the exit event: what run() returns, once a restart
  // that was asked for has started the new program.
  int outcome();

  // Ends the backend's loop soon; called once.
  virtual void stop_loop() = 0;
  // Starts the program again with these arguments (the program's own name left out).
  virtual util::Result<void, diag::Field> start_again(std::vector<std::string> args) = 0;

  AppConfig config_;
  int exit_code_ = 0;  // main thread only

 private:
  bool stopping_ = false;
  bool exit_sent_ = false;
  std::atomic<bool> restart_{false};
};

}  // namespace velmora::framework
