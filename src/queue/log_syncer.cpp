/*
 * Runs log syncs on a worker thread over a dedicated connection, coordinated by two counters under
 * one mutex. request and flush raise wanted_; run syncs and then sets finished_ to the value it
 * started from; flush waits until finished_ reaches its ticket.
 */
#include "queue/log_syncer.h"

#include "diag/log.h"
#include "queue/store.h"
#include "util/thread_name.h"

namespace velmora::queue::store {

StoreResult<std::unique_ptr<LogSyncer>> LogSyncer::open(const std::string& utf8_path, int busy_timeout_ms) {
  auto conn = sqlite::Connection::open(utf8_path, busy_timeout_ms);
  if (!conn) return util::Err{std::move(conn).error()};
  return std::make_unique<LogSyncer>(std::move(*conn));
}

LogSyncer::LogSyncer(sqlite::Connection conn)
    : conn_(std::move(conn)), thread_([this] { run(); }, [this] {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
      }) {}

LogSyncer::~LogSyncer() { thread_.stop(); }

void LogSyncer::request() {
  std::lock_guard lock(mutex_);
  ++wanted_;
  changed_.notify_all();
}

StoreResult<void> LogSyncer::flush() {
  std::unique_lock lock(mutex_);
  // A sync already asked for covers the caller's commits; with none
  // outstanding, only a failed last sync leaves something to do.
  if (wanted_ == finished_) {
    if (!last_error_) return {};
    ++wanted_;
    changed_.notify_all();
  }
  const std::uint64_t ticket = wanted_;
  changed_.wait(lock, [&] { return finished_ >= ticket; });
  if (last_error_) return util::Err{*last_error_};
  return {};
}

void LogSyncer::run() {
  util::name_this_thread("velmora-logsync");
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || wanted_ > finished_; });
    if (wanted_ == finished_) return;  // stopping, nothing left to sync
    // Taken before unlocking: a request made during the sync gets a higher number, stays above
    // finished_ and causes another pass. With wanted_ 3 at the start and one request arriving,
    // finished_ becomes 3 and wanted_ 4.
    const std::uint64_t covered = wanted_;
    lock.unlock();
    auto synced = conn_.sync_log();
    if (!synced) diag::warn(kTarget, "could not sync the queue's log", {{"error", synced.error().display()}});
    lock.lock();
    finished_ = covered;
    last_error_.reset();
    if (!synced) last_error_ = std::move(synced).error();
    changed_.notify_all();
  }
}

}  // namespace velmora::queue::store
