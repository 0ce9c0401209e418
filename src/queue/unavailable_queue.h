/*
 * Declares a CaptureQueue that only reports failure, so callers keep the same interface and can
 * ask is_available before relying on queue data.
 */
#pragma once
// The stand-by queue used when the capture queue could not be opened.
#include "queue/capture_queue.h"

namespace velmora::queue {

class UnavailableQueue : public CaptureQueue {
 public:
  // The text carried by every Internal error this queue returns; it asks the user to restart the
  // app.
  static constexpr const char* kMessage = "the capture queue could not be opened; restart the app";

  error::BridgeResult<core::CaptureRecord> enqueue(queue::NewCapture capture) override;
  error::BridgeResult<core::QueueStatus> queue_status(const std::string& user_id) override;
  error::BridgeResult<std::vector<core::CaptureRecord>> recent_captures(const std::string& user_id,
                                                                  const RecentCapturesQuery& query) override;
  error::BridgeResult<std::string> capture_image(const std::string& user_id, const std::string& capture_id) override;
  error::BridgeResult<void> checkpoint() override;
  bool is_available() const override;
};

}  // namespace velmora::queue
