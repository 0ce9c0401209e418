#pragma once
// Capture thumbnails as data URLs, kept in memory so that listing the recent
// captures again reads and encodes no file twice: the most recently used ones,
// up to a fixed number. It has a lock of its own, so the store can use it
// without holding the database's mutex.
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace velmora::queue::store {

// A listing's worth and some.
inline constexpr std::size_t kThumbnailCacheSize = 640;

class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::size_t capacity = kThumbnailCacheSize) : capacity_(capacity) {}

  // True with the kept URL in `url`; the entry becomes the most recent.
  bool find(const std::string& capture_id, std::string& url);
  // Keeps the URL as the most recent entry (an entry already kept stays as
  // it is), dropping the least recent one beyond the capacity.
  void keep(const std::string& capture_id, const std::string& url);
  void forget(const std::string& capture_id);

 private:
  using Entries = std::list<std::pair<std::string, std::string>>;  // id and data URL, most recent first

  const std::size_t capacity_;
  std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string, Entries::iterator> index_;
};

}  // namespace velmora::queue::store
