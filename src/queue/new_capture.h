#pragma once
// What a capture tick hands to the queue.
#include <cstdint>
#include <optional>
#include <string>

#include "capture/renditions.h"

namespace velmora::queue {

struct NewCapture {
  std::string id;  // version 7 UUID, 36 lower-case characters
  std::string user_id;
  std::string organisation_id;
  std::string project_id;
  std::optional<std::string> task_id;
  std::optional<std::string> custom_task_name;
  std::int64_t captured_at = 0;
  std::uint32_t interval_minutes = 0;
  std::uint64_t keyboard_count = 0;
  std::uint64_t mouse_count = 0;
  std::optional<std::uint32_t> idle_seconds;
  std::optional<std::string> window_title;
  std::optional<std::string> app_name;
  capture::Renditions images;
};

}  // namespace velmora::queue
