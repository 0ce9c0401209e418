#include "queue/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "diag/log.h"
#include "queue/image_file.h"
#include "util/base64.h"
#include "util/fs.h"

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

// The state words as rows store them, in the order of CaptureState; every
// statement binds them from here.
constexpr const char* kStates[] = {"pending", "retry_waiting", "creating", "uploading", "confirming", "done", "failed"};

const char* word(CaptureState state) { return kStates[static_cast<std::size_t>(state)]; }

std::uint32_t clamp_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

std::int64_t capped_i64(std::uint64_t v) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, max));
}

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
  constexpr std::string_view kScheme = "data:", kBase64 = ";base64,";
  std::string out(kScheme.size() + content_type.size() + kBase64.size() + util::base64_size(bytes.size()), '\0');
  char* at = std::copy(kScheme.begin(), kScheme.end(), out.data());
  at = std::copy(content_type.begin(), content_type.end(), at);
  at = std::copy(kBase64.begin(), kBase64.end(), at);
  util::base64_encode_into(at, bytes);
  return out;
}

std::uint64_t QueuedCapture::size_of(ImageVariant variant) const {
  switch (variant) {
    case ImageVariant::Original: return original_size;
    case ImageVariant::Thumb: return thumb_size;
    case ImageVariant::Tooltip: return tooltip_size;
  }
  return 0;
}

QueuedCapture queued_row(const queue::NewCapture& capture, std::int64_t now) {
  QueuedCapture row;
  static_cast<core::CaptureFields&>(row) = capture;
  row.monitor_count = capture.images.monitor_count;
  row.content_type = capture.images.content_type;
  row.original_size = capture.images.original.size();
  row.thumb_size = capture.images.thumb.size();
  row.tooltip_size = capture.images.tooltip.size();
  row.created_at = now;
  row.updated_at = now;
  return row;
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

core::CaptureRecord capture_view(const QueuedCapture& row, std::string thumbnail_data_url) {
  core::CaptureRecord r;
  static_cast<core::CaptureFields&>(r) = row;
  r.monitor_count = row.monitor_count;
  r.status = std::string(capture_status(row.state));
  r.last_error = row.last_error;
  r.thumbnail_data_url = std::move(thumbnail_data_url);
  return r;
}

core::CaptureRecord capture_view(const QueuedCapture& row, std::span<const std::uint8_t> thumb) {
  return capture_view(row, data_url(row.content_type, thumb));
}

// ---- opening ----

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
                         .bind(2, word(CaptureState::Pending))
                         .bind(3, word(CaptureState::Creating))
                         .bind(4, word(CaptureState::Uploading))
                         .bind(5, word(CaptureState::Confirming))
                         .run();
    if (!recovered) return util::Err{std::move(recovered).error()};
  }
  auto store = std::make_shared<Store>(folder, std::move(clock), std::move(*conn));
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
  const QueuedCapture row = queued_row(c, clock_->now_ms());

  // Held across the check, the files and the INSERT: a row is never seen before its files are complete.
  std::lock_guard lock(mutex_);
  {
    auto stmt = conn_.prepare("SELECT 1 FROM captures WHERE id = ?1");
    if (!stmt) return util::Err{std::move(stmt).error()};
    auto found = stmt->bind(1, c.id).step();
    if (!found) return util::Err{std::move(found).error()};
    if (*found) return util::Err{StoreError::invalid("capture id is already queued")};
  }

  const fs::path dir = capture_folder(c.id);
  auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  };
  if (auto made = util::make_private_folder(dir); !made) {
    discard();
    return util::Err{StoreError::file(made.error().message)};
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
    static const std::string sql = fmt::format(
        "INSERT INTO captures ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
        "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)",
        kColumns);
    auto stmt = conn_.prepare(sql);
    if (!stmt) return util::Err{std::move(stmt).error()};
    std::optional<std::int64_t> idle;
    if (row.idle_seconds) idle = *row.idle_seconds;
    stmt->bind(1, row.id)
        .bind(2, row.user_id)
        .bind(3, row.organisation_id)
        .bind(4, row.project_id)
        .bind(5, row.task_id)
        .bind(6, row.custom_task_name)
        .bind(7, row.captured_at)
        .bind(8, static_cast<std::int64_t>(row.interval_minutes))
        .bind(9, capped_i64(row.keyboard_count))
        .bind(10, capped_i64(row.mouse_count))
        .bind(11, idle)
        .bind(12, row.window_title)
        .bind(13, row.app_name)
        .bind(14, static_cast<std::int64_t>(row.monitor_count))
        .bind(15, row.content_type)
        .bind(16, capped_i64(row.original_size))
        .bind(17, capped_i64(row.thumb_size))
        .bind(18, capped_i64(row.tooltip_size))
        .bind(19, word(row.state))
        .bind(20, static_cast<std::int64_t>(row.attempts))
        .bind(21, row.retry_at)
        .bind(22, row.last_error)
        .bind(23, row.created_at)
        .bind(24, row.updated_at)
        .bind(25, row.done_at);
    return stmt->run();
  }();
  if (!inserted) {
    discard();
    return util::Err{std::move(inserted).error()};
  }
  count_change(row.user_id, std::nullopt, row.state);
  return capture_view(row, img.thumb);
}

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
  auto row = stmt->bind(1, user_id).bind(2, word(CaptureState::Pending)).bind(3, word(CaptureState::RetryWaiting)).step();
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
    auto n = clamp_u32(stmt->int64(1));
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

StoreResult<std::vector<core::CaptureRecord>> Store::recent(const std::string& user_id, const RecentCapturesQuery& query) {
  const std::uint32_t limit = std::min(query.limit, kMaxRecent);
  std::vector<core::CaptureRecord> out;
  if (limit == 0) return out;
  const std::int64_t cutoff = clock_->now_ms() - kUploadedKeepMs;

  std::vector<QueuedCapture> rows;
  {
    std::lock_guard lock(mutex_);
    static const std::string sql = fmt::format(
        "SELECT {} FROM captures WHERE user_id = ?1 AND project_id = ?2 AND task_id IS ?3 "
        "AND (?3 IS NOT NULL OR custom_task_name IS ?4) AND captured_at >= ?5 "
        "AND NOT (state = ?8 AND COALESCE(done_at, updated_at) <= ?6) "
        "ORDER BY captured_at DESC, id DESC LIMIT ?7",
        kColumns);
    auto stmt = conn_.prepare(sql);
    if (!stmt) return util::Err{std::move(stmt).error()};
    stmt->bind(1, user_id)
        .bind(2, query.project_id)
        .bind(3, query.task_id)
        .bind(4, query.custom_task_name)
        .bind(5, query.since)
        .bind(6, cutoff)
        .bind(7, static_cast<std::int64_t>(limit))
        .bind(8, word(CaptureState::Done));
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
  std::vector<std::uint8_t> buffer;  // one read buffer for every thumbnail not kept yet
  for (auto& row : rows) {
    std::string url;
    if (auto read = read_thumbnail(row, buffer, url); !read || !*read) url = data_url(row.content_type, {});
    out.push_back(capture_view(row, std::move(url)));
  }
  return out;
}

std::string Store::thumbnail_url(const QueuedCapture& row) {
  std::vector<std::uint8_t> buffer;
  std::string url;
  if (auto read = read_thumbnail(row, buffer, url); !read || !*read) return data_url(row.content_type, {});
  return url;
}

std::string Store::thumbnail_url(const QueuedCapture& row, std::span<const std::uint8_t> thumb) {
  std::string url;
  if (kept_thumbnail(row.id, url)) return url;
  url = data_url(row.content_type, thumb);
  keep_thumbnail(row.id, url);
  return url;
}

// True with the URL in `url` when the thumbnail was kept or could be read (and is kept now).
StoreResult<bool> Store::read_thumbnail(const QueuedCapture& row, std::vector<std::uint8_t>& buffer, std::string& url) {
  if (kept_thumbnail(row.id, url)) return true;
  if (!is_capture_id(row.id)) return false;
  auto read = image_file::read_into(capture_folder(row.id) / image_file_name(ImageVariant::Thumb, row.content_type),
                                    buffer);
  if (!read) return util::Err{StoreError::file(std::move(read).error())};
  if (!*read) return false;
  url = data_url(row.content_type, buffer);
  keep_thumbnail(row.id, url);
  return true;
}

bool Store::kept_thumbnail(const std::string& capture_id, std::string& url) {
  std::lock_guard lock(thumbs_mutex_);
  auto found = thumb_index_.find(capture_id);
  if (found == thumb_index_.end()) return false;
  thumbs_.splice(thumbs_.begin(), thumbs_, found->second);
  url = found->second->second;
  return true;
}

void Store::keep_thumbnail(const std::string& capture_id, const std::string& url) {
  std::lock_guard lock(thumbs_mutex_);
  if (auto found = thumb_index_.find(capture_id); found != thumb_index_.end()) {
    thumbs_.splice(thumbs_.begin(), thumbs_, found->second);
    return;
  }
  thumbs_.emplace_front(capture_id, url);
  thumb_index_.emplace(capture_id, thumbs_.begin());
  if (thumbs_.size() > kThumbnailCacheSize) {
    thumb_index_.erase(thumbs_.back().first);
    thumbs_.pop_back();
  }
}

void Store::forget_thumbnail(const std::string& capture_id) {
  std::lock_guard lock(thumbs_mutex_);
  if (auto found = thumb_index_.find(capture_id); found != thumb_index_.end()) {
    thumbs_.erase(found->second);
    thumb_index_.erase(found);
  }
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
  static const std::string sql = fmt::format("SELECT {} FROM captures WHERE id = ?1", kColumns);
  auto stmt = conn_.prepare(sql);
  if (!stmt) return util::Err{std::move(stmt).error()};
  auto more = stmt->bind(1, capture_id).step();
  if (!more) return util::Err{std::move(more).error()};
  if (!*more) return std::optional<QueuedCapture>{};
  auto row = read_row(*stmt);
  if (!row) return util::Err{std::move(row).error()};
  return std::optional<QueuedCapture>(std::move(*row));
}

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
                            [&](sqlite::Statement& s) { s.bind(2, word(state)).bind(3, now); });
  if (!changed) return util::Err{std::move(changed).error()};
  if (!*changed) return util::Err{StoreError::not_found()};
  return {};
}

StoreResult<bool> Store::mark_uploaded(std::string_view capture_id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  return change_row(capture_id, CaptureState::Done,
                    "UPDATE captures SET state = ?2, retry_at = NULL, last_error = NULL, updated_at = ?3, "
                    "done_at = ?3 WHERE id = ?1",
                    [&](sqlite::Statement& s) { s.bind(2, word(CaptureState::Done)).bind(3, now); });
}

StoreResult<bool> Store::mark_retry(std::string_view capture_id, std::uint32_t attempts, std::int64_t retry_at,
                                    std::string_view last_error, std::int64_t now) {
  std::lock_guard lock(mutex_);
  return change_row(capture_id, CaptureState::RetryWaiting,
                    "UPDATE captures SET state = ?2, attempts = ?3, retry_at = ?4, last_error = ?5, "
                    "updated_at = ?6 WHERE id = ?1",
                    [&](sqlite::Statement& s) {
                      s.bind(2, word(CaptureState::RetryWaiting))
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
                    [&](sqlite::Statement& s) { s.bind(2, word(CaptureState::Failed)).bind(3, last_error).bind(4, now); });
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
      .bind(5, word(CaptureState::Pending))
      .bind(6, word(CaptureState::RetryWaiting));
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
  auto row = stmt->bind(1, user_id).bind(2, organisation_id).bind(3, word(CaptureState::RetryWaiting)).step();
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
    stmt->bind(1, cutoff).bind(2, word(CaptureState::Done));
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
      if (auto r = stmt->bind(1, id).bind(2, word(CaptureState::Done)).run(); !r) return util::Err{std::move(r).error()};
    }
    forget_thumbnail(id);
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
  std::vector<std::uint8_t> bytes;
  auto found = read_image_into(capture_id, variant, content_type, bytes);
  if (!found) return util::Err{std::move(found).error()};
  if (!*found) return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

StoreResult<bool> Store::read_image_into(std::string_view capture_id, ImageVariant variant,
                                         std::string_view content_type, std::vector<std::uint8_t>& out) {
  if (!is_capture_id(capture_id)) return false;
  auto found = image_file::read_into(capture_folder(capture_id) / image_file_name(variant, content_type), out);
  if (!found) return util::Err{StoreError::file(std::move(found).error())};
  return *found;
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
