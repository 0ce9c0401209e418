#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/tracking.h"

namespace velmora::shell {

// A task of project "p1" as the tray and notifications show it.
inline core::TrackingTarget sample_target(std::string project, std::string task) {
  return core::TrackingTarget{"p1", std::move(project), std::nullopt, std::nullopt, std::move(task)};
}

}  // namespace velmora::shell
