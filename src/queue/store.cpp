#include "queue/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "queue/image_file.h"
#include "util/fs.h"

namespace velmora::queue::store {

namespace fs = std::filesystem;

namespace {

template <class T>
util::Err<error::BridgeError> to_bridge(StoreResult<T>&& r) {
  return util::Err{r.error().to_bridge()};
}

}  // namespace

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
    bind_row(*stmt, row);
    return stmt->run();
  }();
  if (!inserted) {
    discard();
    return util::Err{std::move(inserted).error()};
  }
  count_change(row.user_id, std::nullopt, row.state);
  return capture_view(row, img.thumb);
}

StoreResult<std::vector<core::CaptureRecord>> Store::recent(const std::string& user_id,
                                                           const RecentCapturesQuery& query) {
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
        .bind(8, state_name(CaptureState::Done));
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

// True with the URL in `url` when the thumbnail file exists: kept from an
// earlier read while the file shows the same stamp, else read now (and kept).
StoreResult<bool> Store::read_thumbnail(const QueuedCapture& row, std::vector<std::uint8_t>& buffer, std::string& url) {
  if (!is_capture_id(row.id)) return false;
  const auto path = capture_folder(row.id) / image_file_name(ImageVariant::Thumb, row.content_type);
  auto stamp = image_file::stamp(path);
  if (!stamp) return util::Err{StoreError::file(std::move(stamp).error())};
  if (!*stamp) {
    thumbs_.forget(row.id);
    return false;
  }
  if (thumbs_.find(row.id, **stamp, url)) return true;
  image_file::FileStamp read_stamp;
  auto read = image_file::read_into(path, buffer, &read_stamp);
  if (!read) return util::Err{StoreError::file(std::move(read).error())};
  if (!*read) {
    thumbs_.forget(row.id);
    return false;
  }
  url = data_url(row.content_type, buffer);
  thumbs_.keep(row.id, read_stamp, url);
  return true;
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

}  // namespace velmora::queue::store
