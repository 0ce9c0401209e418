#pragma once
// Brings the queue's write-ahead log to the disk on a thread of its own, so a
// commit made without waiting for the disk is synced at once without holding
// up the thread that made it. Requests made while one waits share its sync;
// a sync covers every commit made before it starts.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "queue/sqlite.h"
#include "queue/store_error.h"
#include "util/task_thread.h"

namespace velmora::queue::store {

class LogSyncer {
 public:
  // Opens a connection of its own to the database at `utf8_path`, already in
  // write-ahead log mode: the store's connection stays free for its owner.
  static StoreResult<std::unique_ptr<LogSyncer>> open(const std::string& utf8_path, int busy_timeout_ms);

  explicit LogSyncer(sqlite::Connection conn);
  LogSyncer(const LogSyncer&) = delete;
  LogSyncer& operator=(const LogSyncer&) = delete;
  // Finishes every sync asked for, then stops the thread.
  ~LogSyncer();

  // Asks for a sync of everything committed so far; returns at once.
  void request();
  // Returns once everything committed before the call is on the disk, with
  // the error of the sync that was to bring it there. A sync that failed
  // earlier is tried again.
  StoreResult<void> flush();

 private:
  void run();

  sqlite::Connection conn_;  // used by the thread only
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t wanted_ = 0;    // numbers the requests
  std::uint64_t finished_ = 0;  // the latest request the last sync covered
  std::optional<StoreError> last_error_;  // of the last sync
  bool stopping_ = false;
  util::TaskThread thread_;
};

}  // namespace velmora::queue::store
