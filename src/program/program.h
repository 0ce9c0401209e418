#pragma once
// The agent a user starts: what the entry point calls.
#include <functional>
#include <string>
#include <vector>

#include "app/config.h"
#include "framework/single_instance.h"

namespace velmora::program {

// Builds the compiled context on the context thread; an exception is a fatal error there.
using ContextFactory = std::function<app::config::Context()>;

// The program's own context: the compiled configuration with the embedded web application.
app::config::Context compiled_context();

// Starts the agent and never returns. Exit codes: 101 when the context
// cannot be built, 1 when the application cannot (set-up included), else
// the run loop's (0 after a quit).
// `self`: this launch, handed to the running instance when there is one.
[[noreturn]] void run(framework::single_instance::Launch self, ContextFactory make_context = compiled_context);

}  // namespace velmora::program
