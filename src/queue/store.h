#pragma once
// The capture queue on disk: the SQLite database "queue.sqlite3" with the table
// `captures`, and the folder "images" with one sub-folder of three image files
// per queued capture. One Store per process, shared by the CaptureQueue handle
// and the upload worker; one connection behind one mutex.
#include <cstdint>
#include <filesystem>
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
struct QueuedCapture {
  std::string id;
  std::string user_id;
  std::string organisation_id;
  std::string project_id;
  std::optional<std::string> task_id;
  std::optional<std::string> custom_task_name;
  std::int64_t captured_at = 0;
  std::uint32_t interval_minutes = 0;
  std::uint64_t keyboard_count = 0;
  std::uint64_t mouse_count = 0;
  std::optional<std::uint32_t> idle_seconds;
  std::optional<std::string> window_title;
  std::optional<std::string> app_name;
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

  bool operator==(const QueuedCapture&) const = default;
};

// Reads the current row of a statement that selected kColumns.
StoreResult<QueuedCapture> read_row(sqlite::Statement& stmt);

// The capture as the web application sees it, with its thumbnail inline.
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
  StoreResult<void> checkpoint_wal();

  StoreResult<std::optional<QueuedCapture>> get(std::string_view capture_id);
  // Not found when no row has the id.
  StoreResult<void> set_state(std::string_view capture_id, CaptureState state);
  // Deletes uploaded captures whose upload is at least 24 hours before now,
  // with their images; the number of captures selected.
  StoreResult<std::uint64_t> purge_uploaded(std::int64_t now);
  // None when the id is not a capture id or the file does not exist.
  StoreResult<std::optional<std::vector<std::uint8_t>>> read_image(std::string_view capture_id, ImageVariant variant,
                                                                    std::string_view content_type);

  // Removes image folders that belong to no row (the opening does this).
  void sweep_orphans();

  // Runs f(connection) under the store's mutex; every statement on `captures`
  // outside this module goes through here.
  template <class F>
  auto with_connection(F&& f) {
    std::lock_guard lock(mutex_);
    return f(conn_);
  }

  const std::shared_ptr<core::Clock>& clock() const { return clock_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& images_folder() const { return images_; }
  std::filesystem::path capture_folder(std::string_view capture_id) const;

 private:
  StoreResult<std::optional<QueuedCapture>> get_locked(std::string_view capture_id);

  const std::filesystem::path folder_;
  const std::filesystem::path images_;
  const std::shared_ptr<core::Clock> clock_;
  std::mutex mutex_;
  sqlite::Connection conn_;
};

// Opens (creating when missing) the queue in `folder`: folders, connection,
// write-ahead log, full sync, schema migration, recovery of interrupted
// uploads, purge and orphan sweep, in that order.
StoreResult<std::shared_ptr<Store>> open(const std::filesystem::path& folder, std::shared_ptr<core::Clock> clock);

}  // namespace velmora::queue::store
