/*
 * An in-memory most-recently-used cache of thumbnail URLs keyed by capture id: entries_ holds the
 * entries most recent first, and index_ maps each id to its list node, so find, keep and forget
 * each work in one hash lookup under mutex_.
 */
#include "queue/thumbnail_cache.h"

namespace velmora::queue::store {

bool ThumbnailCache::find(const std::string& capture_id, const image_file::FileStamp& stamp, std::string& url) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(capture_id);
  if (found == index_.end()) return false;
  // A different stamp means the file changed since its URL was kept, so the entry leaves both the
  // list and the index.
  if (found->second->stamp != stamp) {
    entries_.erase(found->second);
    index_.erase(found);
    return false;
  }
  // splice moves the node without invalidating iterators, so the iterator held in index_ stays
  // valid.
  entries_.splice(entries_.begin(), entries_, found->second);
  url = found->second->url;
  return true;
}

void ThumbnailCache::keep(const std::string& capture_id, const image_file::FileStamp& stamp, const std::string& url) {
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(capture_id); found != index_.end()) {
    found->second->stamp = stamp;
    found->second->url = url;
    entries_.splice(entries_.begin(), entries_, found->second);
    return;
  }
  entries_.push_front(Entry{capture_id, stamp, url});
  index_.emplace(capture_id, entries_.begin());
  if (entries_.size() > capacity_) {
    // The index entry goes first because its key is read from the back entry; one eviction is
    // enough, as each keep adds at most one entry.
    index_.erase(entries_.back().capture_id);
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
