#pragma once
// Capture thumbnails as data URLs, kept in memory so that listing the recent
// captures again reads and encodes no file twice: the most recently used ones,
// up to a fixed number. Each is served only while its file shows the stamp it
// had when read, so a thumbnail is always what its file holds. It has a lock
// of its own, so the store can use it without holding the database's mutex.
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "queue/image_file.h"

namespace velmora::queue::store {

// A listing's worth and some.
inline constexpr std::size_t kThumbnailCacheSize = 640;

class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::size_t capacity = kThumbnailCacheSize) : capacity_(capacity) {}

  // True with the kept URL in `url` when it was read from a file with this
  // stamp; the entry becomes the most recent. A kept URL of another stamp is dropped.
  bool find(const std::string& capture_id, const image_file::FileStamp& stamp, std::string& url);
  // Keeps the URL read from a file with this stamp as the most recent entry,
  // in place of one kept before, dropping the least recent one beyond the capacity.
  void keep(const std::string& capture_id, const image_file::FileStamp& stamp, const std::string& url);
  void forget(const std::string& capture_id);

 private:
  struct Entry {
    std::string capture_id;
    image_file::FileStamp stamp;
    std::string url;
  };
  using Entries = std::list<Entry>;  // most recent first

  const std::size_t capacity_;
  std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string, Entries::iterator> index_;
};

}  // namespace velmora::queue::store
