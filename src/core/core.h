#pragma once
// The shared application record handed to the commands.
#include <memory>

#include "core/engine.h"

namespace velmora::core {

class Core {
 public:
  explicit Core(std::shared_ptr<Engine> engine) : engine(std::move(engine)) {}

  const std::shared_ptr<Engine> engine;

  // The body of tracker_update_settings.
  error::BridgeResult<TrackerSnapshot> update_settings(const TrackerSettings& settings) {
    return core::update_settings(*engine, settings);
  }
};

}  // namespace velmora::core
