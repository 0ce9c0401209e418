#include "queue/thumbnail_cache.h"

namespace velmora::queue::store {

bool ThumbnailCache::find(const std::string& capture_id, std::string& url) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(capture_id);
  if (found == index_.end()) return false;
  entries_.splice(entries_.begin(), entries_, found->second);
  url = found->second->second;
  return true;
}

void ThumbnailCache::keep(const std::string& capture_id, const std::string& url) {
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(capture_id); found != index_.end()) {
    entries_.splice(entries_.begin(), entries_, found->second);
    return;
  }
  entries_.emplace_front(capture_id, url);
  index_.emplace(capture_id, entries_.begin());
  if (entries_.size() > capacity_) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

void ThumbnailCache::forget(const std::string& capture_id) {
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(capture_id); found != index_.end()) {
    entries_.erase(found->second);
    index_.erase(found);
  }
}

}  // namespace velmora::queue::store
