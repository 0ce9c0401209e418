// The changes of a capture's state and what the upload worker reads: the next
// capture due, the earliest retry, and the purge of uploaded captures.
#include <fmt/format.h>

#include <system_error>

#include "diag/log.h"
#include "queue/store.h"

namespace velmora::queue::store {

namespace fs = std::filesystem;

// Runs one UPDATE of a row by id (?1) that moves it to `to` and keeps the
// counts in step. False when no row has the id.
template <class Bind>
StoreResult<bool> Store::change_row(std::string_view capture_id, CaptureState to, std::string_view sql, Bind&& bind) {
  // The lookup and the write in one transaction: one round of file locks, and
  // the state counted as changed is the one the write replaced.
  if (auto r = conn_.exec("BEGIN IMMEDIATE"); !r) return util::Err{std::move(r).error()};
  std::string user_id;
  std::optional<CaptureState> from;
  auto changed = [&]() -> StoreResult<bool> {
    {
      auto stmt = conn_.prepare("SELECT user_id, state FROM captures WHERE id = ?1");
      if (!stmt) return util::Err{std::move(stmt).error()};
      auto found = stmt->bind(1, capture_id).step();
      if (!found) return util::Err{std::move(found).error()};
      if (!*found) return false;
      user_id = stmt->text(0);
      from = parse_state(stmt->text(1));
      if (auto e = stmt->take_error()) return util::Err{std::move(*e)};
    }
    auto stmt = conn_.prepare(sql);
    if (!stmt) return util::Err{std::move(stmt).error()};
    bind(stmt->bind(1, capture_id));
    if (auto r = stmt->run(); !r) return util::Err{std::move(r).error()};
    return conn_.changes() > 0;
  }();
  if (changed) {
    if (auto r = conn_.exec("COMMIT"); !r) changed = util::Err{std::move(r).error()};
  }
  if (!changed) {
    (void)conn_.exec("ROLLBACK");
    return changed;
  }
  if (*changed) count_change(user_id, from, to);
  return changed;
}

StoreResult<void> Store::set_state(std::string_view capture_id, CaptureState state) {
  const std::int64_t now = clock_->now_ms();
  std::lock_guard lock(mutex_);
  auto changed = change_row(capture_id, state,
                            "UPDATE captures SET state = ?2, retry_at = NULL, updated_at = ?3 WHERE id = ?1",
                            [&](sqlite::Statement& s) { s.bind(2, state_name(state)).bind(3, now); });
  if (!changed) return util::Err{std::move(changed).error()};
  if (!*changed) return util::Err{StoreError::not_found()};
  return {};
}

StoreResult<bool> Store::mark_uploaded(std::string_view capture_id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  return change_row(capture_id, CaptureState::Done,
                    "UPDATE captures SET state = ?2, retry_at = NULL, last_error = NULL, updated_at = ?3, "
                    "done_at = ?3 WHERE id = ?1",
                    [&](sqlite::Statement& s) { s.bind(2, state_name(CaptureState::Done)).bind(3, now); });
}

StoreResult<bool> Store::mark_retry(std::string_view capture_id, std::uint32_t attempts, std::int64_t retry_at,
                                    std::string_view last_error, std::int64_t now) {
  std::lock_guard lock(mutex_);
  return change_row(capture_id, CaptureState::RetryWaiting,
                    "UPDATE captures SET state = ?2, attempts = ?3, retry_at = ?4, last_error = ?5, "
                    "updated_at = ?6 WHERE id = ?1",
                    [&](sqlite::Statement& s) {
                      s.bind(2, state_name(CaptureState::RetryWaiting))
                          .bind(3, static_cast<std::int64_t>(attempts))
                          .bind(4, retry_at)
                          .bind(5, last_error)
                          .bind(6, now);
                    });
}

StoreResult<bool> Store::mark_failed(std::string_view capture_id, std::string_view last_error, std::int64_t now) {
  std::lock_guard lock(mutex_);
  return change_row(capture_id, CaptureState::Failed,
                    "UPDATE captures SET state = ?2, retry_at = NULL, last_error = ?3, updated_at = ?4 WHERE id = ?1",
                    [&](sqlite::Statement& s) {
                      s.bind(2, state_name(CaptureState::Failed)).bind(3, last_error).bind(4, now);
                    });
}

StoreResult<std::optional<QueuedCapture>> Store::next_due(const std::string& user_id,
                                                          const std::string& organisation_id, std::int64_t now,
                                                          std::int64_t far) {
  // The earliest time of a pending row or a due retry, then the lowest id at
  // that time: each a seek in the (user, state, captured_at) index, so rows in
  // other states, uploaded ones included, are never visited. No ORDER BY and
  // no materialised CTE: either would build a temporary B-tree on every pass.
  static const std::string sql = [] {
    const std::string pending = "user_id = ?1 AND state = ?5 AND organisation_id = ?2";
    const std::string retry =
        "user_id = ?1 AND state = ?6 AND organisation_id = ?2 AND (COALESCE(retry_at, 0) <= ?3 OR retry_at > ?4)";
    return fmt::format(
        "WITH due(t) AS NOT MATERIALIZED (SELECT MIN(t) FROM (SELECT MIN(captured_at) AS t FROM captures WHERE {1} "
        "UNION ALL SELECT MIN(captured_at) FROM captures WHERE {2})) "
        "SELECT {0} FROM captures WHERE id = (SELECT MIN(id) FROM ("
        "SELECT MIN(id) AS id FROM captures WHERE {1} AND captured_at = (SELECT t FROM due) "
        "UNION ALL SELECT MIN(id) FROM captures WHERE {2} AND captured_at = (SELECT t FROM due)))",
        kColumns, pending, retry);
  }();
  std::lock_guard lock(mutex_);
  auto stmt = conn_.prepare(sql);
  if (!stmt) return util::Err{std::move(stmt).error()};
  stmt->bind(1, user_id)
      .bind(2, organisation_id)
      .bind(3, now)
      .bind(4, far)
      .bind(5, state_name(CaptureState::Pending))
      .bind(6, state_name(CaptureState::RetryWaiting));
  auto more = stmt->step();
  if (!more) return util::Err{std::move(more).error()};
  if (!*more) return std::optional<QueuedCapture>{};
  auto row = read_row(*stmt);
  if (!row) return util::Err{std::move(row).error()};
  return std::optional<QueuedCapture>(std::move(*row));
}

StoreResult<std::optional<std::int64_t>> Store::earliest_retry(const std::string& user_id,
                                                               const std::string& organisation_id) {
  std::lock_guard lock(mutex_);
  auto stmt = conn_.prepare(
      "SELECT MIN(retry_at) FROM captures WHERE user_id = ?1 AND organisation_id = ?2 AND state = ?3");
  if (!stmt) return util::Err{std::move(stmt).error()};
  auto row = stmt->bind(1, user_id).bind(2, organisation_id).bind(3, state_name(CaptureState::RetryWaiting)).step();
  if (!row) return util::Err{std::move(row).error()};
  if (!*row) return std::optional<std::int64_t>{};
  auto value = stmt->opt_int64(0);
  if (auto e = stmt->take_error()) return util::Err{std::move(*e)};
  return value;
}

StoreResult<std::uint64_t> Store::purge_uploaded(std::int64_t now) {
  const std::int64_t cutoff = now - kUploadedKeepMs;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    // Both halves are ranges of the (state, done_at) index.
    auto stmt = conn_.prepare(
        "SELECT id FROM captures WHERE state = ?2 AND done_at <= ?1 "
        "UNION ALL SELECT id FROM captures WHERE state = ?2 AND done_at IS NULL AND updated_at <= ?1");
    if (!stmt) return util::Err{std::move(stmt).error()};
    stmt->bind(1, cutoff).bind(2, state_name(CaptureState::Done));
    while (true) {
      auto more = stmt->step();
      if (!more) return util::Err{std::move(more).error()};
      if (!*more) break;
      ids.push_back(stmt->text(0));
      if (auto e = stmt->take_error()) return util::Err{std::move(*e)};
    }
  }
  for (const auto& id : ids) {
    {
      std::lock_guard lock(mutex_);
      auto stmt = conn_.prepare("DELETE FROM captures WHERE id = ?1 AND state = ?2");
      if (!stmt) return util::Err{std::move(stmt).error()};
      if (auto r = stmt->bind(1, id).bind(2, state_name(CaptureState::Done)).run(); !r) {
        return util::Err{std::move(r).error()};
      }
    }
    thumbs_.forget(id);
    if (!is_capture_id(id)) continue;
    std::error_code ec;
    fs::remove_all(capture_folder(id), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      diag::warn(kTarget, "could not delete a capture's images", {{"capture_id", id}, {"error", ec.message()}});
    }
  }
  return static_cast<std::uint64_t>(ids.size());
}

}  // namespace velmora::queue::store
