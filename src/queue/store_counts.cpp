// The queue status of a user: the counts, kept per user in step with the
// store's own writes and counted again after any other connection's commit,
// and the oldest capture waiting.
#include <algorithm>

#include "queue/store.h"
#include "util/saturating.h"

namespace velmora::queue::store {

StoreResult<core::QueueStatus> Store::status_of(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  auto counts = counts_locked(user_id);
  if (!counts) return util::Err{std::move(counts).error()};
  core::QueueStatus s;
  s.pending = (*counts)->pending;
  s.uploading = (*counts)->uploading;
  s.failed = (*counts)->failed;
  // Two seeks in the (user, state, captured_at) index, however long the queue.
  auto stmt = conn_.prepare(
      "SELECT (SELECT MIN(captured_at) FROM captures WHERE user_id = ?1 AND state = ?2), "
      "(SELECT MIN(captured_at) FROM captures WHERE user_id = ?1 AND state = ?3)");
  if (!stmt) return util::Err{std::move(stmt).error()};
  auto row = stmt->bind(1, user_id)
                 .bind(2, state_name(CaptureState::Pending))
                 .bind(3, state_name(CaptureState::RetryWaiting))
                 .step();
  if (!row) return util::Err{std::move(row).error()};
  auto pending = stmt->opt_int64(0);
  auto retrying = stmt->opt_int64(1);
  if (auto e = stmt->take_error()) return util::Err{std::move(*e)};
  if (pending && retrying) {
    s.oldest_pending_at = std::min(*pending, *retrying);
  } else {
    s.oldest_pending_at = pending ? pending : retrying;
  }
  return s;
}

StoreResult<Store::Counts*> Store::counts_locked(const std::string& user_id) {
  {
    auto stmt = conn_.prepare("PRAGMA data_version");
    if (!stmt) return util::Err{std::move(stmt).error()};
    auto row = stmt->step();
    if (!row) return util::Err{std::move(row).error()};
    std::int64_t version = *row ? stmt->int64(0) : -1;
    if (auto e = stmt->take_error()) return util::Err{std::move(*e)};
    if (version != counted_version_) {
      counts_.clear();
      counted_version_ = version;
    }
  }
  if (auto found = counts_.find(user_id); found != counts_.end()) return &found->second;

  auto stmt = conn_.prepare("SELECT state, COUNT(*) FROM captures WHERE user_id = ?1 GROUP BY state");
  if (!stmt) return util::Err{std::move(stmt).error()};
  stmt->bind(1, user_id);
  Counts counts;
  while (true) {
    auto more = stmt->step();
    if (!more) return util::Err{std::move(more).error()};
    if (!*more) break;
    auto state = parse_state(stmt->text(0));
    auto n = util::saturating_cast<std::uint32_t>(stmt->int64(1));
    if (auto e = stmt->take_error()) return util::Err{std::move(*e)};
    // A row in a state the program does not know counts nowhere.
    if (auto* b = state ? bucket(counts, *state) : nullptr) *b += n;
  }
  return &counts_.insert_or_assign(user_id, counts).first->second;
}

void Store::count_change(const std::string& user_id, std::optional<CaptureState> from, std::optional<CaptureState> to) {
  auto found = counts_.find(user_id);
  if (found == counts_.end()) return;
  if (auto* b = from ? bucket(found->second, *from) : nullptr; b && *b > 0) --*b;
  if (auto* b = to ? bucket(found->second, *to) : nullptr) ++*b;
}

std::uint32_t* Store::bucket(Counts& counts, CaptureState state) {
  switch (state) {
    case CaptureState::Pending:
    case CaptureState::RetryWaiting: return &counts.pending;
    case CaptureState::Creating:
    case CaptureState::Uploading:
    case CaptureState::Confirming: return &counts.uploading;
    case CaptureState::Failed: return &counts.failed;
    case CaptureState::Done: return nullptr;
  }
  return nullptr;
}

}  // namespace velmora::queue::store
