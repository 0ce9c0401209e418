/*
 * Implements the queue used when the real one failed to open: every data call returns an Internal
 * error carrying kMessage, while checkpoint succeeds and is_available reports false.
 */
#include "queue/unavailable_queue.h"

namespace velmora::queue {
namespace {

util::Err<error::BridgeError> unavailable() {
  return error::fail(error::ErrorCode::Internal, UnavailableQueue::kMessage);
}

}  // namespace

error::BridgeResult<core::CaptureRecord> UnavailableQueue::enqueue(queue::NewCapture) { return unavailable(); }

error::BridgeResult<core::QueueStatus> UnavailableQueue::queue_status(const std::string&) { return unavailable(); }

error::BridgeResult<std::vector<core::CaptureRecord>> UnavailableQueue::recent_captures(const std::string&,
                                                                                   const RecentCapturesQuery&) {
  return unavailable();
}

error::BridgeResult<std::string> UnavailableQueue::capture_image(const std::string&, const std::string&) {
  return unavailable();
}

// The one call that succeeds, since this queue holds no data to write.
error::BridgeResult<void> UnavailableQueue::checkpoint() { return {}; }

bool UnavailableQueue::is_available() const { return false; }

}  // namespace velmora::queue
