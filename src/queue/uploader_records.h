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

// The create request carries a queued capture's fields, its image type and sizes.
using ActivityCapture = store::QueuedCapture;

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
