#pragma once
// The set-up routine: builds and wires every shared object, starts the
// background tasks, prepares the main window and the tray, and last hands
// Core to the managed state, so that no command reaches it earlier.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/config.h"
#include "core/core.h"
#include "diag/http.h"
#include "framework/app.h"
#include "util/result.h"

namespace velmora::program {

struct SetupInput {
  std::shared_ptr<framework::AppHandle> app;
  const app::config::Context* context = nullptr;
  std::string channel;  // the build's release channel
  std::optional<std::int64_t> minute_ms;  // a test run's shortened interval minute
};

// What the rest of the program uses of set-up's objects.
struct Wired {
  std::shared_ptr<diag::HttpClient> http;
  std::shared_ptr<core::Core> core;
};

// An error is the text of a fatal step; the program then cannot start.
util::Result<Wired, std::string> setup_app(const SetupInput& input);

}  // namespace velmora::program
