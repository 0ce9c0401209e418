#pragma once
// What the upload worker exchanges with the web API for one capture: the
// create-activity body, the answer saying where each image goes, and the
// largest image sizes the API accepts.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queue/store.h"
#include "util/result.h"

namespace velmora::queue::uploader {

// The queue's image variants, in the order of a capture's files and size columns.
using store::ImageVariant;
using store::kImageVariants;
using store::variant_name;

std::uint64_t max_upload_bytes(ImageVariant variant);
std::optional<ImageVariant> variant_from_name(std::string_view name);  // exact, case matters

// The fields of a queued capture that the create request carries.
struct ActivityCapture {
  std::string id;
  std::int64_t captured_at = 0;
  std::uint32_t interval_minutes = 0;
  std::uint64_t keyboard_count = 0;
  std::uint64_t mouse_count = 0;
  std::optional<std::uint32_t> idle_seconds;
  std::optional<std::string> window_title;
  std::optional<std::string> app_name;
  std::string project_id;
  std::optional<std::string> task_id;
  std::optional<std::string> custom_task_name;
  std::uint32_t monitor_count = 0;
  std::string content_type;
  std::uint64_t original_size = 0;
  std::uint64_t thumb_size = 0;
  std::uint64_t tooltip_size = 0;

  std::uint64_t size_of(ImageVariant variant) const;
};

// Any row record with the same field names (the queue's QueuedCapture).
template <class Row>
ActivityCapture activity_of(const Row& row) {
  return ActivityCapture{row.id,           row.captured_at,   row.interval_minutes, row.keyboard_count,
                         row.mouse_count,  row.idle_seconds,  row.window_title,     row.app_name,
                         row.project_id,   row.task_id,       row.custom_task_name, row.monitor_count,
                         row.content_type, row.original_size, row.thumb_size,       row.tooltip_size};
}

// Each recorded size must be 1..limit: "the {} image is larger than the API accepts".
util::Result<void, std::string> check_sizes(const ActivityCapture& capture);

// The create-activity body: compact JSON, keys in the API's order, counts capped.
util::Result<std::string, std::string> write_create_request(const ActivityCapture& capture);

struct ActivityUploadDto {
  ImageVariant variant = ImageVariant::Original;
  std::string method;
  std::string url;
  std::map<std::string, std::string> headers;  // ascending byte order of names
  std::string expires_at;

  bool operator==(const ActivityUploadDto&) const = default;
};

struct CreateActivityResponse {
  bool created = false;
  std::vector<ActivityUploadDto> uploads;

  bool operator==(const CreateActivityResponse&) const = default;
};

// Reads {"data": CreateActivityResponse}: every listed key required and
// given once, unknown keys skipped, no partial answer on any error.
util::Result<CreateActivityResponse, std::string> read_create_answer(std::string_view text);

}  // namespace velmora::queue::uploader
