// Opening the queue: folders, connection, write-ahead log, full sync, schema
// migrations, recovery of interrupted uploads, purge and the sweep of image
// folders that belong to no row.
#include <fmt/format.h>

#include <system_error>

#include "diag/log.h"
#include "queue/store.h"
#include "util/fs.h"

namespace velmora::queue::store {

namespace fs = std::filesystem;

const std::vector<std::string>& migrations() {
  static const std::vector<std::string> list = {
      "CREATE TABLE captures ( id TEXT PRIMARY KEY NOT NULL, user_id TEXT NOT NULL, organisation_id TEXT NOT NULL, "
      "project_id TEXT NOT NULL, task_id TEXT, custom_task_name TEXT, captured_at INTEGER NOT NULL, "
      "interval_minutes INTEGER NOT NULL, keyboard_count INTEGER NOT NULL, mouse_count INTEGER NOT NULL, "
      "idle_seconds INTEGER, window_title TEXT, app_name TEXT, monitor_count INTEGER NOT NULL, "
      "content_type TEXT NOT NULL, original_size INTEGER NOT NULL, thumb_size INTEGER NOT NULL, "
      "tooltip_size INTEGER NOT NULL, state TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, retry_at INTEGER, "
      "last_error TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, done_at INTEGER ); "
      "CREATE INDEX captures_user_state ON captures (user_id, state, captured_at); "
      "CREATE INDEX captures_user_project ON captures (user_id, project_id, captured_at); "
      "CREATE INDEX captures_done ON captures (state, done_at);",
  };
  return list;
}

namespace {

// The path as SQLite takes it: UTF-8 without NUL.
std::optional<std::string> utf8_path(const fs::path& path) {
  std::string out;
  try {
    auto u8 = path.u8string();
    out.assign(u8.begin(), u8.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (out.find('\0') != std::string::npos || !sqlite::valid_utf8(out)) return std::nullopt;
  return out;
}

StoreResult<std::int64_t> read_user_version(sqlite::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return util::Err{std::move(stmt).error()};
  auto row = stmt->step();
  if (!row) return util::Err{std::move(row).error()};
  if (!*row) return util::Err{StoreError::database("PRAGMA user_version returned no row")};
  std::int64_t version = stmt->int64(0);
  if (auto e = stmt->take_error()) return util::Err{std::move(*e)};
  return version;
}

StoreResult<void> migrate(sqlite::Connection& conn) {
  auto version = read_user_version(conn);
  if (!version) return util::Err{std::move(version).error()};
  if (*version > kSchemaVersion) {
    diag::warn(kTarget, "the queue database is newer than this app", {{"version", *version}, {"known", kSchemaVersion}});
  }
  const auto& batches = migrations();
  for (std::size_t i = 0; i < batches.size(); ++i) {
    auto target = static_cast<std::int64_t>(i + 1);
    if (target <= *version) continue;
    if (auto r = conn.exec("BEGIN DEFERRED"); !r) return r;
    auto r = conn.exec(batches[i]);
    if (r) r = conn.exec(fmt::format("PRAGMA user_version = {}", target));
    if (r) r = conn.exec("COMMIT");
    if (!r) {
      (void)conn.exec("ROLLBACK");
      return r;
    }
  }
  return {};
}

// Steps 2 to 6 of the opening: connection, WAL, full sync, schema.
StoreResult<sqlite::Connection> connect(const fs::path& db_path) {
  auto path = utf8_path(db_path);
  if (!path) return util::Err{StoreError::database("the queue path cannot be given to SQLite")};
  auto conn = sqlite::Connection::open(*path, kBusyTimeoutMs);
  if (!conn) return conn;
  {
    auto stmt = conn->prepare("PRAGMA journal_mode = WAL");
    if (!stmt) return util::Err{std::move(stmt).error()};
    auto row = stmt->step();
    if (!row) return util::Err{std::move(row).error()};
  }
  if (auto r = conn->exec("PRAGMA synchronous = FULL"); !r) return util::Err{std::move(r).error()};
  if (auto r = migrate(*conn); !r) return util::Err{std::move(r).error()};
  return conn;
}

}  // namespace

StoreResult<std::shared_ptr<Store>> open(const fs::path& folder, std::shared_ptr<core::Clock> clock) {
  // The queue holds what was on the user's screen: no one else may read it.
  if (auto made = util::make_private_folder(folder); !made) return util::Err{StoreError::file(made.error().message)};
  if (auto made = util::make_private_folder(folder / kImagesFolder); !made) {
    return util::Err{StoreError::file(made.error().message)};
  }
  // SQLite gives its log files the database file's bits. When this fails,
  // opening reports the cause in SQLite's words.
  (void)util::make_private_file(folder / kDatabaseFile);

  auto conn = connect(folder / kDatabaseFile);
  if (!conn) return util::Err{std::move(conn).error()};
  const std::int64_t now = clock->now_ms();
  {
    auto stmt = conn->prepare(
        "UPDATE captures SET state = ?2, retry_at = NULL, updated_at = ?1 WHERE state IN (?3, ?4, ?5)");
    if (!stmt) return util::Err{std::move(stmt).error()};
    auto recovered = stmt->bind(1, now)
                         .bind(2, state_name(CaptureState::Pending))
                         .bind(3, state_name(CaptureState::Creating))
                         .bind(4, state_name(CaptureState::Uploading))
                         .bind(5, state_name(CaptureState::Confirming))
                         .run();
    if (!recovered) return util::Err{std::move(recovered).error()};
  }
  auto store = std::make_shared<Store>(folder, std::move(clock), std::move(*conn));
  if (auto purged = store->purge_uploaded(now); !purged) return util::Err{std::move(purged).error()};
  store->sweep_orphans();
  return store;
}

void Store::sweep_orphans() {
  std::error_code ec;
  fs::directory_iterator it(images_, ec);
  if (ec) return;
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Held throughout so that no enqueue can write a folder between its lookup and its removal.
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries) {
    std::string name;
    try {
      auto u8 = entry.filename().u8string();
      name.assign(u8.begin(), u8.end());
    } catch (const std::exception&) {
      name.clear();
    }
    if (is_capture_id(name)) {
      auto row = get_locked(name);
      // A failed lookup keeps the folder: only a folder known to have no row goes.
      if (!row || *row) continue;
    }
    std::error_code ignored;
    fs::remove_all(entry, ignored);
  }
}

}  // namespace velmora::queue::store
