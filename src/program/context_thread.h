#pragma once
// The compiled context is built on a thread of its own with a large stack,
// so a deep build never depends on the main thread's reserve.
#include <cstddef>
#include <string>

#include "app/config.h"
#include "program/program.h"
#include "util/result.h"

namespace velmora::program {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextFailure {
  bool no_thread = false;  // the thread could not be created; else it ended without a context
  std::string detail;
};

// Runs `make` on the context thread and waits for it.
util::Result<app::config::Context, ContextFailure> join_context_thread(const ContextFactory& make);

}  // namespace velmora::program
