#pragma once
// Records that leave the capture queue and the connectivity monitor.
#include <cstdint>
#include <optional>
#include <string>

#include "util/json_fwd.h"

namespace velmora::core {

// Counts of one user's queue (rows in done are not counted).
struct QueueStatus {
  std::uint32_t pending = 0;
  std::uint32_t uploading = 0;
  std::uint32_t failed = 0;
  std::optional<std::int64_t> oldest_pending_at;

  bool operator==(const QueueStatus&) const = default;
};

// What a capture says about the user's work: the part that every form of a
// capture (handed to the queue, stored, shown, sent) carries unchanged.
struct CaptureFields {
  std::string id;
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

  bool operator==(const CaptureFields&) const = default;
};

// One queued capture as the web application sees it.
struct CaptureRecord : CaptureFields {
  std::uint32_t monitor_count = 0;
  std::string status;  // "pending", "uploading", "uploaded" or "failed"
  std::optional<std::string> last_error;
  std::string thumbnail_data_url;

  bool operator==(const CaptureRecord&) const = default;
};

struct NetworkStatus {
  bool online = true;
  std::optional<std::int64_t> last_online_at;

  bool operator==(const NetworkStatus&) const = default;
};

// JSON forms with the keys in declared order.
util::ordered_json to_json(const QueueStatus& status);
util::ordered_json to_json(const CaptureRecord& record);
util::ordered_json to_json(const NetworkStatus& status);

}  // namespace velmora::core
