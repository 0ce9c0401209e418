#pragma once
// The local queue of captures as the rest of the program reaches it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "queue/new_capture.h"
#include "error/error.h"
#include "core/queue_records.h"

namespace velmora::queue {

// Which of a user's recent captures to list (the "query" of the captures_recent command).
struct RecentCapturesQuery {
  std::string project_id;
  std::optional<std::string> task_id;
  std::optional<std::string> custom_task_name;
  std::int64_t since = 0;  // ms since 1970
  std::uint32_t limit = 0;

  bool operator==(const RecentCapturesQuery&) const = default;
};

// One shared object; every operation may be called from any thread.
class CaptureQueue {
 public:
  virtual ~CaptureQueue() = default;
  virtual error::BridgeResult<core::CaptureRecord> enqueue(queue::NewCapture capture) = 0;
  virtual error::BridgeResult<core::QueueStatus> queue_status(const std::string& user_id) = 0;
  virtual error::BridgeResult<std::vector<core::CaptureRecord>> recent_captures(
      const std::string& user_id, const RecentCapturesQuery& query) = 0;
  // Data URL of the capture's original image.
  virtual error::BridgeResult<std::string> capture_image(const std::string& user_id,
                                                         const std::string& capture_id) = 0;
  virtual error::BridgeResult<void> checkpoint() = 0;
  virtual bool is_available() const = 0;
};

}  // namespace velmora::queue
