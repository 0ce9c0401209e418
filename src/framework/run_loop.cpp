/*
 * Implements the exit and restart flow shared by desktop backends. A request is posted to the main
 * thread, the run handler sees an ExitRequested event and may prevent it, and then the backend's
 * loop is stopped once. After the loop ends, exit_event sends Exit at most once, and outcome
 * returns the code or starts the program again.
 */
#include "framework/run_loop.h"

namespace velmora::framework {

bool RunLoopApplication::request_exit(std::optional<int> code) {
  // Always through the loop: a run handler asking from inside its own event is not re-entered.
  return post_to_main([this, code] { handle_exit_request(code); }).ok();
}

bool RunLoopApplication::restart() {
  // The flag lets outcome tell a real restart from a plain exit that carries kRestartExitCode.
  restart_ = true;
  return request_exit(kRestartExitCode);
}

void RunLoopApplication::handle_exit_request(std::optional<int> code) {
  // Later requests are dropped, so stop_loop runs once.
  if (stopping_) return;
  RunEvent event{RunEventKind::ExitRequested, code};
  if (config_.on_run) config_.on_run(shared_from_this(), event);
  if (event.exit_prevented) return;
  exit_code_ = code.value_or(0);
  stopping_ = true;
  stop_loop();
}

void RunLoopApplication::exit_event() {
  if (exit_sent_) return;
  exit_sent_ = true;
  RunEvent exit{RunEventKind::Exit};
  if (config_.on_run) config_.on_run(shared_from_this(), exit);
}

int RunLoopApplication::outcome() {
  // A restart only happens when both the flag and the code match.
  if (exit_code_ != kRestartExitCode || !restart_) return exit_code_;
  if (config_.before_restart) config_.before_restart();
  std::vector<std::string> args;
  // The first argument, the program's own name, is dropped.
  if (config_.args.size() > 1) args.assign(config_.args.begin() + 1, config_.args.end());
  if (auto started = start_again(std::move(args)); !started) {
    diag::warn("velmora_desktop_lib::framework", "the restart could not start the program", {started.error()});
    return 1;
  }
  return 0;
}

}  // namespace velmora::framework
