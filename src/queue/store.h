#pragma once
// The capture queue on disk: the SQLite database "queue.sqlite3" with the table
// `captures`, and the folder "images" with one sub-folder of three image files
// per queued capture. One Store per process, shared by the CaptureQueue handle
// and the upload worker; one connection behind one mutex.
//
// store_open.cpp opens the queue; store_rows.cpp reads and writes rows;
// store_states.cpp changes a capture's state for the upload worker;
// store_counts.cpp keeps the status counts; store.cpp has the rest.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "queue/capture_queue.h"
#include "queue/sqlite.h"
#include "queue/store_error.h"
#include "queue/thumbnail_cache.h"

namespace velmora::queue::store {

inline constexpr const char* kTarget = "velmora_desktop_lib::queue::store";
inline constexpr const char* kDatabaseFile = "queue.sqlite3";
inline constexpr const char* kImagesFolder = "images";
inline constexpr std::int64_t kSchemaVersion = 1;
inline constexpr int kBusyTimeoutMs = 5000;
// Uploaded captures are kept this long after their upload (24 hours).
inline constexpr std::int64_t kUploadedKeepMs = 86'400'000;
inline constexpr std::uint32_t kMaxRecent = 500;

// The 25 columns of `captures` in table order, as every whole-row statement names them.
extern const std::string kColumns;
// Migration i brings the database to version i + 1.
const std::vector<std::string>& migrations();

enum class CaptureState : std::uint8_t { Pending, RetryWaiting, Creating, Uploading, Confirming, Done, Failed };
std::string_view state_name(CaptureState state);  // "pending", "retry_waiting", ...
std::optional<CaptureState> parse_state(std::string_view text);
// What the web application sees: "pending", "uploading", "uploaded" or "failed".
std::string_view capture_status(CaptureState state);

enum class ImageVariant : std::uint8_t { Original, Thumb, Tooltip };
inline constexpr ImageVariant kImageVariants[] = {ImageVariant::Original, ImageVariant::Thumb, ImageVariant::Tooltip};
std::string_view variant_name(ImageVariant variant);  // "original", "thumb", "tooltip"
// "{variant}.jpg" for exactly "image/jpeg", "{variant}.webp" for anything else.
std::string image_file_name(ImageVariant variant, std::string_view content_type);

// 1 to 64 bytes of A-Z, a-z, 0-9, "_" and "-".
bool is_capture_id(std::string_view id);

// "data:{content type};base64,{standard padded Base64}".
std::string data_url(std::string_view content_type, std::span<const std::uint8_t> bytes);

// One whole row of `captures`.
struct QueuedCapture : core::CaptureFields {
  std::uint32_t monitor_count = 0;
  std::string content_type;
  std::uint64_t original_size = 0;
  std::uint64_t thumb_size = 0;
  std::uint64_t tooltip_size = 0;
  CaptureState state = CaptureState::Pending;
  std::uint32_t attempts = 0;
  std::optional<std::int64_t> retry_at;
  std::optional<std::string> last_error;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> done_at;

  std::uint64_t size_of(ImageVariant variant) const;
  bool operator==(const QueuedCapture&) const = default;
};

// The row a new capture becomes: pending, no attempt yet, created now.
QueuedCapture queued_row(const queue::NewCapture& capture, std::int64_t now);

// Reads the current row of a statement that selected kColumns.
StoreResult<QueuedCapture> read_row(sqlite::Statement& stmt);
// Binds the row's values in the order of kColumns as ?1 to ?25; a failure
// is reported by the statement's next step.
void bind_row(sqlite::Statement& stmt, const QueuedCapture& row);

// The capture as the web application sees it, with its thumbnail inline.
core::CaptureRecord capture_view(const QueuedCapture& row, std::string thumbnail_data_url);
core::CaptureRecord capture_view(const QueuedCapture& row, std::span<const std::uint8_t> thumb);

class Store : public CaptureQueue {
 public:
  Store(std::filesystem::path folder, std::shared_ptr<core::Clock> clock, sqlite::Connection conn);

  error::BridgeResult<core::CaptureRecord> enqueue(queue::NewCapture capture) override;
  error::BridgeResult<core::QueueStatus> queue_status(const std::string& user_id) override;
  error::BridgeResult<std::vector<core::CaptureRecord>> recent_captures(const std::string& user_id,
                                                                  const RecentCapturesQuery& query) override;
  error::BridgeResult<std::string> capture_image(const std::string& user_id, const std::string& capture_id) override;
  error::BridgeResult<void> checkpoint() override;
  bool is_available() const override { return true; }

  // The same operations with the store's own error kinds.
  StoreResult<core::CaptureRecord> enqueue_capture(queue::NewCapture capture);
  StoreResult<core::QueueStatus> status_of(const std::string& user_id);
  StoreResult<std::vector<core::CaptureRecord>> recent(const std::string& user_id, const RecentCapturesQuery& query);
  StoreResult<std::string> image_data_url(const std::string& user_id, const std::string& capture_id);
  // Moves the write-ahead log into the database and empties it.
  StoreResult<void> checkpoint_wal();

  StoreResult<std::optional<QueuedCapture>> get(std::string_view capture_id);
  // Not found when no row has the id.
  StoreResult<void> set_state(std::string_view capture_id, CaptureState state);

  // What the upload worker reads and writes.
  // The oldest capture of the user in the organisation that is pending, or
  // waiting for a retry that is due (at or before now, or after `far`).
  StoreResult<std::optional<QueuedCapture>> next_due(const std::string& user_id, const std::string& organisation_id,
                                                     std::int64_t now, std::int64_t far);
  // The earliest retry time of the user's captures in the organisation.
  StoreResult<std::optional<std::int64_t>> earliest_retry(const std::string& user_id,
                                                          const std::string& organisation_id);
  // Each leaves the row as written (false when no row has the id).
  StoreResult<bool> mark_uploaded(std::string_view capture_id, std::int64_t now);
  StoreResult<bool> mark_retry(std::string_view capture_id, std::uint32_t attempts, std::int64_t retry_at,
                               std::string_view last_error, std::int64_t now);
  StoreResult<bool> mark_failed(std::string_view capture_id, std::string_view last_error, std::int64_t now);
  // The data URL of the capture's thumbnail file, kept while the file stands
  // unchanged; an empty Base64 part when the file is gone or cannot be read.
  std::string thumbnail_url(const QueuedCapture& row);
  // Deletes uploaded captures whose upload is at least 24 hours before now,
  // with their images; the number of captures selected.
  StoreResult<std::uint64_t> purge_uploaded(std::int64_t now);
  // None when the id is not a capture id or the file does not exist.
  StoreResult<std::optional<std::vector<std::uint8_t>>> read_image(std::string_view capture_id, ImageVariant variant,
                                                                    std::string_view content_type);
  // The same into `out`, whose memory is reused; false where read_image has none.
  StoreResult<bool> read_image_into(std::string_view capture_id, ImageVariant variant, std::string_view content_type,
                                    std::vector<std::uint8_t>& out);

  // Removes image folders that belong to no row (the opening does this).
  void sweep_orphans();

  const std::shared_ptr<core::Clock>& clock() const { return clock_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& images_folder() const { return images_; }
  std::filesystem::path capture_folder(std::string_view capture_id) const;

 private:
  // The counted part of one user's queue status.
  struct Counts {
    std::uint32_t pending = 0, uploading = 0, failed = 0;
  };
  template <class Bind>
  StoreResult<bool> change_row(std::string_view capture_id, CaptureState to, std::string_view sql, Bind&& bind);
  StoreResult<std::optional<QueuedCapture>> get_locked(std::string_view capture_id);
  StoreResult<Counts*> counts_locked(const std::string& user_id);
  static std::uint32_t* bucket(Counts& counts, CaptureState state);  // none for done
  void count_change(const std::string& user_id, std::optional<CaptureState> from, std::optional<CaptureState> to);
  StoreResult<bool> read_thumbnail(const QueuedCapture& row, std::vector<std::uint8_t>& buffer, std::string& url);

  const std::filesystem::path folder_;
  const std::filesystem::path images_;
  const std::shared_ptr<core::Clock> clock_;
  std::mutex mutex_;
  sqlite::Connection conn_;
  // Counts per user, kept in step with this connection's writes; any other
  // connection's commit (seen in PRAGMA data_version) has them counted again.
  std::map<std::string, Counts, std::less<>> counts_;
  std::int64_t counted_version_ = -1;
  ThumbnailCache thumbs_;
};

// Opens (creating when missing) the queue in `folder`: folders, connection,
// write-ahead log, full sync, schema migration, recovery of interrupted
// uploads, purge and orphan sweep, in that order.
StoreResult<std::shared_ptr<Store>> open(const std::filesystem::path& folder, std::shared_ptr<core::Clock> clock);

}  // namespace velmora::queue::store
