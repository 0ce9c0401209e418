// The row codec of `captures`: the column list, the state and variant words,
// and how a whole row is read, written and shown to the web application.
#include <fmt/format.h>

#include <algorithm>

#include "queue/store.h"
#include "util/base64.h"
#include "util/saturating.h"

namespace velmora::queue::store {

const std::string kColumns =
    "id, user_id, organisation_id, project_id, task_id, custom_task_name, captured_at, interval_minutes, "
    "keyboard_count, mouse_count, idle_seconds, window_title, app_name, monitor_count, content_type, "
    "original_size, thumb_size, tooltip_size, state, attempts, retry_at, last_error, created_at, updated_at, done_at";

namespace {

// The state words as rows store them, in the order of CaptureState.
constexpr const char* kStates[] = {"pending", "retry_waiting", "creating", "uploading", "confirming", "done", "failed"};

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
  c.interval_minutes = util::saturating_cast<std::uint32_t>(s.int64(7));
  c.keyboard_count = util::saturating_cast<std::uint64_t>(s.int64(8));
  c.mouse_count = util::saturating_cast<std::uint64_t>(s.int64(9));
  if (auto idle = s.opt_int64(10)) c.idle_seconds = util::saturating_cast<std::uint32_t>(*idle);
  c.window_title = s.opt_text(11);
  c.app_name = s.opt_text(12);
  c.monitor_count = util::saturating_cast<std::uint32_t>(s.int64(13));
  c.content_type = s.text(14);
  c.original_size = util::saturating_cast<std::uint64_t>(s.int64(15));
  c.thumb_size = util::saturating_cast<std::uint64_t>(s.int64(16));
  c.tooltip_size = util::saturating_cast<std::uint64_t>(s.int64(17));
  c.attempts = util::saturating_cast<std::uint32_t>(s.int64(19));
  c.retry_at = s.opt_int64(20);
  c.last_error = s.opt_text(21);
  c.created_at = s.int64(22);
  c.updated_at = s.int64(23);
  c.done_at = s.opt_int64(24);
  if (auto e = s.take_error()) return util::Err{std::move(*e)};
  return c;
}

void bind_row(sqlite::Statement& stmt, const QueuedCapture& row) {
  std::optional<std::int64_t> idle;
  if (row.idle_seconds) idle = *row.idle_seconds;
  stmt.bind(1, row.id)
      .bind(2, row.user_id)
      .bind(3, row.organisation_id)
      .bind(4, row.project_id)
      .bind(5, row.task_id)
      .bind(6, row.custom_task_name)
      .bind(7, row.captured_at)
      .bind(8, static_cast<std::int64_t>(row.interval_minutes))
      .bind(9, util::saturating_cast<std::int64_t>(row.keyboard_count))
      .bind(10, util::saturating_cast<std::int64_t>(row.mouse_count))
      .bind(11, idle)
      .bind(12, row.window_title)
      .bind(13, row.app_name)
      .bind(14, static_cast<std::int64_t>(row.monitor_count))
      .bind(15, row.content_type)
      .bind(16, util::saturating_cast<std::int64_t>(row.original_size))
      .bind(17, util::saturating_cast<std::int64_t>(row.thumb_size))
      .bind(18, util::saturating_cast<std::int64_t>(row.tooltip_size))
      .bind(19, state_name(row.state))
      .bind(20, static_cast<std::int64_t>(row.attempts))
      .bind(21, row.retry_at)
      .bind(22, row.last_error)
      .bind(23, row.created_at)
      .bind(24, row.updated_at)
      .bind(25, row.done_at);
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

}  // namespace velmora::queue::store
