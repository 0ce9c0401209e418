#include "queue/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "diag/log.h"
#include "queue/image_file.h"

namespace velmora::queue::store {

namespace fs = std::filesystem;

const std::string kColumns =
    "id, user_id, organisation_id, project_id, task_id, custom_task_name, captured_at, interval_minutes, "
    "keyboard_count, mouse_count, idle_seconds, window_title, app_name, monitor_count, content_type, "
    "original_size, thumb_size, tooltip_size, state, attempts, retry_at, last_error, created_at, updated_at, done_at";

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

constexpr const char* kStates[] = {"pending", "retry_waiting", "creating", "uploading", "confirming", "done", "failed"};

std::uint32_t clamp_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

std::int64_t capped_i64(std::uint64_t v) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, max));
}

// Appends the standard padded Base64 of bytes to out.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
}

StoreError file_error(const std::error_code& ec) { return StoreError::file(ec.message()); }

template <class T>
util::Err<error::BridgeError> to_bridge(StoreResult<T>&& r) {
  return util::Err{r.error().to_bridge()};
}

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

std::string_view state_name(CaptureState state) { return kStates[static_cast<std::size_t>(state)]; }

std::optional<CaptureState> parse_state(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kStates); ++i) {
    if (text == kStates[i]) return static_cast<CaptureState>(i);
  }
  return std::nullopt;
}

std::string_view capture_status(CaptureState state) {
  switch (state) {
    case CaptureState::Pending:
    case CaptureState::RetryWaiting: return "pending";
    case CaptureState::Creating:
    case CaptureState::Uploading:
    case CaptureState::Confirming: return "uploading";
    case CaptureState::Done: return "uploaded";
    case CaptureState::Failed: return "failed";
  }
  return "pending";
}

std::string_view variant_name(ImageVariant variant) {
  switch (variant) {
    case ImageVariant::Original: return "original";
    case ImageVariant::Thumb: return "thumb";
    case ImageVariant::Tooltip: return "tooltip";
  }
  return "original";
}

std::string image_file_name(ImageVariant variant, std::string_view content_type) {
  return fmt::format("{}.{}", variant_name(variant), content_type == "image/jpeg" ? "jpg" : "webp");
}

bool is_capture_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string data_url(std::string_view content_type, std::span<const std::uint8_t> bytes) {
  std::string out = "data:";
  out.reserve(out.size() + content_type.size() + 8 + (bytes.size() + 2) / 3 * 4);
  out += content_type;
  out += ";base64,";
  append_base64(out, bytes);
  return out;
}

StoreResult<QueuedCapture> read_row(sqlite::Statement& s) {
  QueuedCapture c;
  // The state first: a row in an unknown state is not read any further.
  auto state = parse_state(s.text(18));
  if (auto e = s.take_error()) return util::Err{std::move(*e)};
  if (!state) {
    s.conversion_failure(18, "unknown queue state");
    return util::Err{*s.take_error()};
  }
  c.state = *state;
  c.id = s.text(0);
  c.user_id = s.text(1);
  c.organisation_id = s.text(2);
  c.project_id = s.text(3);
  c.task_id = s.opt_text(4);
  c.custom_task_name = s.opt_text(5);
  c.captured_at = s.int64(6);
  c.interval_minutes = clamp_u32(s.int64(7));
  c.keyboard_count = non_negative(s.int64(8));
  c.mouse_count = non_negative(s.int64(9));
  if (auto idle = s.opt_int64(10)) c.idle_seconds = clamp_u32(*idle);
  c.window_title = s.opt_text(11);
  c.app_name = s.opt_text(12);
  c.monitor_count = clamp_u32(s.int64(13));
  c.content_type = s.text(14);
  c.original_size = non_negative(s.int64(15));
  c.thumb_size = non_negative(s.int64(16));
  c.tooltip_size = non_negative(s.int64(17));
  c.attempts = clamp_u32(s.int64(19));
  c.retry_at = s.opt_int64(20);
  c.last_error = s.opt_text(21);
  c.created_at = s.int64(22);
  c.updated_at = s.int64(23);
  c.done_at = s.opt_int64(24);
  if (auto e = s.take_error()) return util::Err{std::move(*e)};
  return c;
}

core::CaptureRecord capture_view(const QueuedCapture& row, std::span<const std::uint8_t> thumb) {
  core::CaptureRecord r;
  r.id = row.id;
  r.user_id = row.user_id;
  r.organisation_id = row.organisation_id;
  r.project_id = row.project_id;
  r.task_id = row.task_id;
  r.custom_task_name = row.custom_task_name;
  r.captured_at = row.captured_at;
  r.interval_minutes = row.interval_minutes;
  r.keyboard_count = row.keyboard_count;
  r.mouse_count = row.mouse_count;
  r.idle_seconds = row.idle_seconds;
  r.window_title = row.window_title;
  r.app_name = row.app_name;
  r.monitor_count = row.monitor_count;
  r.status = std::string(capture_status(row.state));
  r.last_error = row.last_error;
  r.thumbnail_data_url = data_url(row.content_type, thumb);
  return r;
}

// ---- opening ----

StoreResult<std::shared_ptr<Store>> open(const fs::path& folder, std::shared_ptr<core::Clock> clock) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return util::Err{file_error(ec)};
  fs::create_directory(folder / kImagesFolder, ec);
  if (ec) return util::Err{file_error(ec)};

  auto conn = connect(folder / kDatabaseFile);
  if (!conn) return util::Err{std::move(conn).error()};
  auto store = std::make_shared<Store>(folder, std::move(clock), std::move(*conn));

  const std::int64_t now = store->clock()->now_ms();
  auto recovered = store->with_connection([&](sqlite::Connection& c) -> StoreResult<void> {
    auto stmt = c.prepare(
        "UPDATE captures SET state = 'pending', retry_at = NULL, updated_at = ?1 "
        "WHERE state IN ('creating', 'uploading', 'confirming')");
    if (!stmt) return util::Err{std::move(stmt).error()};
    return stmt->bind(1, now).run();
  });
  if (!recovered) return util::Err{std::move(recovered).error()};
  if (auto purged = store->purge_uploaded(now); !purged) return util::Err{std::move(purged).error()};
  store->sweep_orphans();
  return store;
}

// ---- Store ----

Store::Store(fs::path folder, std::shared_ptr<core::Clock> clock, sqlite::Connection conn)
    : folder_(std::move(folder)), images_(folder_ / kImagesFolder), clock_(std::move(clock)), conn_(std::move(conn)) {}

fs::path Store::capture_folder(std::string_view capture_id) const { return images_ / std::string(capture_id); }

error::BridgeResult<core::CaptureRecord> Store::enqueue(queue::NewCapture capture) {
  auto r = enqueue_capture(std::move(capture));
  if (!r) return to_bridge(std::move(r));
  return std::move(*r);
}

error::BridgeResult<core::QueueStatus> Store::queue_status(const std::string& user_id) {
  auto r = status_of(user_id);
  if (!r) return to_bridge(std::move(r));
  return *r;
}

error::BridgeResult<std::vector<core::CaptureRecord>> Store::recent_captures(const std::string& user_id,
                                                                       const RecentCapturesQuery& query) {
  auto r = recent(user_id, query);
  if (!r) return to_bridge(std::move(r));
  return std::move(*r);
}

error::BridgeResult<std::string> Store::capture_image(const std::string& user_id, const std::string& capture_id) {
  auto r = image_data_url(user_id, capture_id);
  if (!r) return to_bridge(std::move(r));
  return std::move(*r);
}

error::BridgeResult<void> Store::checkpoint() {
  auto r = checkpoint_wal();
  if (!r) return to_bridge(std::move(r));
  return {};
}

StoreResult<core::CaptureRecord> Store::enqueue_capture(queue::NewCapture c) {
  const auto& img = c.images;
  if (!is_capture_id(c.id)) return util::Err{StoreError::invalid("capture id must be [A-Za-z0-9_-]{1,64}")};
  if (c.user_id.empty() || c.organisation_id.empty() || c.project_id.empty()) {
    return util::Err{StoreError::invalid("userId, organisationId and projectId are required")};
  }
  if (c.task_id && c.custom_task_name) return util::Err{StoreError::invalid("taskId and customTaskName are exclusive")};
  if (c.interval_minutes == 0) return util::Err{StoreError::invalid("intervalMinutes must be at least 1")};
  if (img.content_type != "image/webp" && img.content_type != "image/jpeg") {
    return util::Err{StoreError::invalid("images must be image/webp or image/jpeg")};
  }
  if (img.original.empty() || img.thumb.empty() || img.tooltip.empty()) {
    return util::Err{StoreError::invalid("all three images are required")};
  }
  // Text that is not UTF-8 would make the row unreadable for good: store it repaired.
  for (auto* text : {&c.user_id, &c.organisation_id, &c.project_id}) *text = sqlite::lossy_utf8(*text);
  for (auto* text : {&c.task_id, &c.custom_task_name, &c.window_title, &c.app_name}) {
    if (*text) **text = sqlite::lossy_utf8(**text);
  }
  const std::int64_t now = clock_->now_ms();

  // Held across the check, the files and the INSERT: a row is never seen before its files are complete.
  std::lock_guard lock(mutex_);
  {
    auto stmt = conn_.prepare("SELECT 1 FROM captures WHERE id = ?1");
    if (!stmt) return util::Err{std::move(stmt).error()};
    auto row = stmt->bind(1, c.id).step();
    if (!row) return util::Err{std::move(row).error()};
    if (*row) return util::Err{StoreError::invalid("capture id is already queued")};
  }

  const fs::path dir = capture_folder(c.id);
  auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  };
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    discard();
    return util::Err{file_error(ec)};
  }
  const std::vector<std::uint8_t>* bytes[] = {&img.original, &img.thumb, &img.tooltip};
  for (std::size_t i = 0; i < 3; ++i) {
    auto variant = kImageVariants[i];
    auto temp = dir / fmt::format("{}.tmp", variant_name(variant));
    auto written = image_file::write_durably(temp, dir / image_file_name(variant, img.content_type), *bytes[i]);
    if (!written) {
      discard();
      return util::Err{StoreError::file(std::move(written).error())};
    }
  }
  // The renames reach the disk before the row that points at the files.
  if (auto synced = image_file::sync_folder(dir); !synced) {
    discard();
    return util::Err{StoreError::file(std::move(synced).error())};
  }

  auto inserted = [&]() -> StoreResult<void> {
    auto stmt = conn_.prepare(fmt::format(
        "INSERT INTO captures ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
        "?17, ?18, 'pending', 0, NULL, NULL, ?19, ?19, NULL)",
        kColumns));
    if (!stmt) return util::Err{std::move(stmt).error()};
    std::optional<std::int64_t> idle;
    if (c.idle_seconds) idle = *c.idle_seconds;
    stmt->bind(1, c.id)
        .bind(2, c.user_id)
        .bind(3, c.organisation_id)
        .bind(4, c.project_id)
        .bind(5, c.task_id)
        .bind(6, c.custom_task_name)
        .bind(7, c.captured_at)
        .bind(8, static_cast<std::int64_t>(c.interval_minutes))
        .bind(9, capped_i64(c.keyboard_count))
        .bind(10, capped_i64(c.mouse_count))
        .bind(11, idle)
        .bind(12, c.window_title)
        .bind(13, c.app_name)
        .bind(14, static_cast<std::int64_t>(img.monitor_count))
        .bind(15, img.content_type)
        .bind(16, capped_i64(img.original.size()))
        .bind(17, capped_i64(img.thumb.size()))
        .bind(18, capped_i64(img.tooltip.size()))
        .bind(19, now);
    return stmt->run();
  }();
  if (!inserted) {
    discard();
    return util::Err{std::move(inserted).error()};
  }

  core::CaptureRecord r;
  r.id = c.id;
  r.user_id = c.user_id;
  r.organisation_id = c.organisation_id;
  r.project_id = c.project_id;
  r.task_id = c.task_id;
  r.custom_task_name = c.custom_task_name;
  r.captured_at = c.captured_at;
  r.interval_minutes = c.interval_minutes;
  r.keyboard_count = c.keyboard_count;
  r.mouse_count = c.mouse_count;
  r.idle_seconds = c.idle_seconds;
  r.window_title = c.window_title;
  r.app_name = c.app_name;
  r.monitor_count = img.monitor_count;
  r.status = "pending";
  r.thumbnail_data_url = data_url(img.content_type, img.thumb);
  return r;
}

StoreResult<core::QueueStatus> Store::status_of(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  auto stmt = conn_.prepare(
      "SELECT SUM(state IN ('pending', 'retry_waiting')), SUM(state IN ('creating', 'uploading', 'confirming')), "
      "SUM(state = 'failed'), MIN(CASE WHEN state IN ('pending', 'retry_waiting') THEN captured_at END) "
      "FROM captures WHERE user_id = ?1");
  if (!stmt) return util::Err{std::move(stmt).error()};
  auto row = stmt->bind(1, user_id).step();
  if (!row) return util::Err{std::move(row).error()};
  core::QueueStatus s;
  if (!*row) return s;
  s.pending = clamp_u32(stmt->opt_int64(0).value_or(0));
  s.uploading = clamp_u32(stmt->opt_int64(1).value_or(0));
  s.failed = clamp_u32(stmt->opt_int64(2).value_or(0));
  s.oldest_pending_at = stmt->opt_int64(3);
  if (auto e = stmt->take_error()) return util::Err{std::move(*e)};
  return s;
}

StoreResult<std::vector<core::CaptureRecord>> Store::recent(const std::string& user_id, const RecentCapturesQuery& query) {
  const std::uint32_t limit = std::min(query.limit, kMaxRecent);
  std::vector<core::CaptureRecord> out;
  if (limit == 0) return out;
  const std::int64_t cutoff = clock_->now_ms() - kUploadedKeepMs;

  std::vector<QueuedCapture> rows;
  {
    std::lock_guard lock(mutex_);
    auto stmt = conn_.prepare(fmt::format(
        "SELECT {} FROM captures WHERE user_id = ?1 AND project_id = ?2 AND task_id IS ?3 "
        "AND (?3 IS NOT NULL OR custom_task_name IS ?4) AND captured_at >= ?5 "
        "AND NOT (state = 'done' AND COALESCE(done_at, updated_at) <= ?6) "
        "ORDER BY captured_at DESC, id DESC LIMIT ?7",
        kColumns));
    if (!stmt) return util::Err{std::move(stmt).error()};
    stmt->bind(1, user_id)
        .bind(2, query.project_id)
        .bind(3, query.task_id)
        .bind(4, query.custom_task_name)
        .bind(5, query.since)
        .bind(6, cutoff)
        .bind(7, static_cast<std::int64_t>(limit));
    while (true) {
      auto more = stmt->step();
      if (!more) return util::Err{std::move(more).error()};
      if (!*more) break;
      auto row = read_row(*stmt);
      if (!row) return util::Err{std::move(row).error()};
      rows.push_back(std::move(*row));
    }
  }

  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto thumb = read_image(row.id, ImageVariant::Thumb, row.content_type);
    std::vector<std::uint8_t> bytes;
    if (thumb && *thumb) bytes = std::move(**thumb);
    out.push_back(capture_view(row, bytes));
  }
  return out;
}

StoreResult<std::string> Store::image_data_url(const std::string& user_id, const std::string& capture_id) {
  std::string content_type;
  {
    std::lock_guard lock(mutex_);
    auto stmt = conn_.prepare("SELECT content_type FROM captures WHERE id = ?1 AND user_id = ?2");
    if (!stmt) return util::Err{std::move(stmt).error()};
    auto row = stmt->bind(1, capture_id).bind(2, user_id).step();
    if (!row) return util::Err{std::move(row).error()};
    if (!*row) return util::Err{StoreError::not_found()};
    content_type = stmt->text(0);
    if (auto e = stmt->take_error()) return util::Err{std::move(*e)};
  }
  auto bytes = read_image(capture_id, ImageVariant::Original, content_type);
  if (!bytes) return util::Err{std::move(bytes).error()};
  if (!*bytes) return util::Err{StoreError::not_found()};
  return data_url(content_type, **bytes);
}

StoreResult<void> Store::checkpoint_wal() {
  std::lock_guard lock(mutex_);
  auto stmt = conn_.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!stmt) return util::Err{std::move(stmt).error()};
  auto row = stmt->step();
  if (!row) return util::Err{std::move(row).error()};
  return {};
}

StoreResult<std::optional<QueuedCapture>> Store::get(std::string_view capture_id) {
  std::lock_guard lock(mutex_);
  return get_locked(capture_id);
}

StoreResult<std::optional<QueuedCapture>> Store::get_locked(std::string_view capture_id) {
  auto stmt = conn_.prepare(fmt::format("SELECT {} FROM captures WHERE id = ?1", kColumns));
  if (!stmt) return util::Err{std::move(stmt).error()};
  auto more = stmt->bind(1, capture_id).step();
  if (!more) return util::Err{std::move(more).error()};
  if (!*more) return std::optional<QueuedCapture>{};
  auto row = read_row(*stmt);
  if (!row) return util::Err{std::move(row).error()};
  return std::optional<QueuedCapture>(std::move(*row));
}

StoreResult<void> Store::set_state(std::string_view capture_id, CaptureState state) {
  const std::int64_t now = clock_->now_ms();
  std::lock_guard lock(mutex_);
  auto stmt = conn_.prepare("UPDATE captures SET state = ?2, retry_at = NULL, updated_at = ?3 WHERE id = ?1");
  if (!stmt) return util::Err{std::move(stmt).error()};
  auto r = stmt->bind(1, capture_id).bind(2, state_name(state)).bind(3, now).run();
  if (!r) return r;
  if (conn_.changes() == 0) return util::Err{StoreError::not_found()};
  return {};
}

StoreResult<std::uint64_t> Store::purge_uploaded(std::int64_t now) {
  const std::int64_t cutoff = now - kUploadedKeepMs;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    auto stmt = conn_.prepare("SELECT id FROM captures WHERE state = 'done' AND COALESCE(done_at, updated_at) <= ?1");
    if (!stmt) return util::Err{std::move(stmt).error()};
    stmt->bind(1, cutoff);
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
      auto stmt = conn_.prepare("DELETE FROM captures WHERE id = ?1 AND state = 'done'");
      if (!stmt) return util::Err{std::move(stmt).error()};
      if (auto r = stmt->bind(1, id).run(); !r) return util::Err{std::move(r).error()};
    }
    if (!is_capture_id(id)) continue;
    std::error_code ec;
    fs::remove_all(capture_folder(id), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      diag::warn(kTarget, "could not delete a capture's images", {{"capture_id", id}, {"error", ec.message()}});
    }
  }
  return static_cast<std::uint64_t>(ids.size());
}

StoreResult<std::optional<std::vector<std::uint8_t>>> Store::read_image(std::string_view capture_id,
                                                                         ImageVariant variant,
                                                                         std::string_view content_type) {
  if (!is_capture_id(capture_id)) return std::optional<std::vector<std::uint8_t>>{};
  auto bytes = image_file::read_all(capture_folder(capture_id) / image_file_name(variant, content_type));
  if (!bytes) return util::Err{StoreError::file(std::move(bytes).error())};
  return std::move(*bytes);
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
