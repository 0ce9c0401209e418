#pragma once
// Set-up's capture queue: the store in the data folder's "queue", a damaged
// one moved aside once for a new one, or the stand-by queue when none opens.
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/clock.h"
#include "queue/capture_queue.h"
#include "queue/store.h"

namespace velmora::program {

inline constexpr std::string_view kQueueFolder = "queue";

struct OpenedQueue {
  std::shared_ptr<queue::CaptureQueue> queue;
  std::shared_ptr<queue::store::Store> store;  // null with the stand-by queue
};

// The kind as set-up logs it: "db", "corrupt", "io", "invalid", "not_found".
std::string_view logged_kind(queue::store::StoreErrorKind kind);

// Never fails: the stand-by queue stands in when no store opens.
OpenedQueue open_queue(const std::filesystem::path& data_folder, const std::shared_ptr<core::Clock>& clock);

}  // namespace velmora::program
