#pragma once
// The run loop's exit requests and its final exit event.
#include <memory>

#include "framework/app.h"
#include "shell/quit.h"
#include "util/blocking_pool.h"

namespace velmora::shell {

// Quitting through the application handle; Core from its managed state, or
// the one set-up offered before that.
std::shared_ptr<QuitHost> quit_host(std::shared_ptr<framework::AppHandle> app);

// Set-up's Core before it is managed (no command reaches it this way): a quit
// that comes while set-up still runs, as a session end handled wherever
// set-up waits on the system, prepares it all the same.
void offer_core_for_quit(framework::AppHandle& app, std::shared_ptr<core::Core> core);

// The run-event handler; main thread. An exit request without a code while
// nobody quits is refused and becomes the quit task; the final exit event
// prepares the quit if no quit did.
void on_run_event(const std::shared_ptr<framework::AppHandle>& app, framework::RunEvent& event,
                  Quitting& quitting = QUITTING, util::BlockingPool& pool = util::blocking_pool());

// The final exit event's preparation without taking the tray away: the quit
// is prepared unless a quit did, and waited for. A restart into an update
// runs it before the new program takes this process's place.
void prepare_exit(framework::AppHandle& app, Quitting& quitting = QUITTING);

// What an update runs before its installer starts: the quit preparation
// without the quitting flag. The user may decline the installer's elevation
// prompt and the agent runs on; a later quit or exit must prepare again.
// While a quit is under way it only waits for that quit's preparation.
void prepare_before_install(framework::AppHandle& app, Quitting& quitting = QUITTING);

}  // namespace velmora::shell
