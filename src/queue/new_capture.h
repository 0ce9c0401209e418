#pragma once
// What a capture tick hands to the queue.
#include "capture/renditions.h"
#include "core/queue_records.h"

namespace velmora::queue {

// The id is a version 7 UUID, 36 lower-case characters.
struct NewCapture : core::CaptureFields {
  capture::Renditions images;
};

}  // namespace velmora::queue
