/*
 * Turns captures into the JSON body of the create request and reads the create answer into
 * records. Outgoing numbers are capped at fixed limits, and each image variant is checked against
 * its size limit. Answers are parsed strictly, so a repeated key that is read, or any missing or
 * mistyped field, fails the whole answer.
 */
#include "queue/uploader_records.h"

#include <algorithm>

#include "queue/api.h"
#include "queue/strict_json.h"
#include "util/civil.h"
#include "util/json.h"

namespace velmora::queue::uploader {

namespace {

// Caps applied in write_create_request: for example, 2,500,000 key presses are sent as 1,000,000,
// and 9,000 idle seconds as 7,200.
constexpr std::uint64_t kMaxCount = 1'000'000;
constexpr std::uint32_t kMaxIdleSeconds = 7'200;
constexpr std::uint32_t kMaxMonitors = 16;

template <class T>
util::ordered_json or_null(const std::optional<T>& v) {
  // An absent value is written as JSON null.
  return v ? util::ordered_json(*v) : util::ordered_json(nullptr);
}

// Readers of one listed key: false on a missing, repeated or mistyped value.
bool read_string(const StrictDocument& doc, const util::json& obj, const char* key, std::string& out) {
  const util::json* v = required_key(doc, obj, key);
  if (!v || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// The variant is read first, so an unknown name gets its own message; headers must be an object of
// strings, and any bad entry fails the instruction.
util::Result<ActivityUploadDto, std::string> read_upload(const StrictDocument& doc, const util::json& obj) {
  const auto fail = util::Err{std::string("invalid upload instruction")};
  if (!obj.is_object()) return fail;
  ActivityUploadDto dto;
  std::string variant;
  if (!read_string(doc, obj, "variant", variant)) return fail;
  auto parsed = variant_from_name(variant);
  if (!parsed) return util::Err{std::string("unknown image variant")};
  dto.variant = *parsed;
  if (!read_string(doc, obj, "method", dto.method) || !read_string(doc, obj, "url", dto.url) ||
      !read_string(doc, obj, "expiresAt", dto.expires_at)) {
    return fail;
  }
  const util::json* headers = required_key(doc, obj, "headers");
  if (!headers || !headers->is_object()) return fail;
  for (const auto& [name, value] : headers->items()) {
    if (!value.is_string()) return util::Err{std::string("header values must be texts")};
    dto.headers[name] = value.get<std::string>();
  }
  return dto;
}

}  // namespace

std::uint64_t max_upload_bytes(ImageVariant variant) {
  switch (variant) {
    // 10 MiB, 512 KiB and 2 MiB respectively.
    case ImageVariant::Original: return 10'485'760;
    case ImageVariant::Thumb: return 524'288;
    case ImageVariant::Tooltip: return 2'097'152;
  }
  // Reached only for a value outside the enum; its limit of 0 makes check_sizes refuse any size.
  return 0;
}

std::optional<ImageVariant> variant_from_name(std::string_view name) {
  for (ImageVariant v : kImageVariants) {
    if (variant_name(v) == name) return v;
  }
  return std::nullopt;
}

util::Result<void, std::string> check_sizes(const ActivityCapture& capture) {
  for (ImageVariant v : kImageVariants) {
    std::uint64_t size = capture.size_of(v);
    // A size of 0 fails this same test.
    if (size < 1 || size > max_upload_bytes(v)) {
      return util::Err{"the " + std::string(variant_name(v)) + " image is larger than the API accepts"};
    }
  }
  return {};
}

util::Result<std::string, std::string> write_create_request(const ActivityCapture& c) {
  util::ordered_json body;
  body["id"] = c.id;
  body["capturedAt"] = util::iso_time(c.captured_at);
  body["intervalMinutes"] = c.interval_minutes;
  body["keyboardCount"] = std::min(c.keyboard_count, kMaxCount);
  body["mouseCount"] = std::min(c.mouse_count, kMaxCount);
  body["idleSeconds"] =
      c.idle_seconds ? util::ordered_json(std::min(*c.idle_seconds, kMaxIdleSeconds)) : util::ordered_json(nullptr);
  body["activeWindowTitle"] = or_null(c.window_title);
  body["activeAppName"] = or_null(c.app_name);
  body["projectId"] = c.project_id;
  body["taskId"] = or_null(c.task_id);
  body["customTaskName"] = or_null(c.custom_task_name);
  // A count of 0 is sent as 1; 20 is sent as 16.
  body["monitorCount"] = c.monitor_count == 0 ? 1u : std::min(c.monitor_count, kMaxMonitors);
  util::ordered_json variants = util::ordered_json::array();
  for (ImageVariant v : kImageVariants) {
    util::ordered_json entry;
    entry["variant"] = variant_name(v);
    entry["contentType"] = c.content_type;
    entry["sizeBytes"] = c.size_of(v);
    variants.push_back(std::move(entry));
  }
  body["variants"] = std::move(variants);
  std::string out;
  out.reserve(128);
  try {
    // Strict: a text that is not UTF-8 is a failure, never a silent repair.
    out = body.dump();
  } catch (const std::exception& e) {
    // The exception text becomes the error, which upload turns into a retry.
    return util::Err{std::string(e.what())};
  }
  return out;
}

util::Result<CreateActivityResponse, std::string> read_create_answer(std::string_view text) {
  auto doc = parse_strict(text);
  // Extra text after the value or text that is not JSON fails here; upload retries on any error
  // from this reader.
  if (!doc) return util::Err{std::string("not one JSON value")};
  const util::json* data = required_key(*doc, doc->value, "data");
  if (!data || !data->is_object()) return util::Err{std::string("missing data")};
  CreateActivityResponse response;
  const util::json* created = required_key(*doc, *data, "created");
  if (!created || !created->is_boolean()) return util::Err{std::string("missing created")};
  response.created = created->get<bool>();
  const util::json* uploads = required_key(*doc, *data, "uploads");
  if (!uploads || !uploads->is_array()) return util::Err{std::string("missing uploads")};
  // The first bad instruction fails the whole answer, so a partial list is never acted on.
  for (const auto& entry : *uploads) {
    auto dto = read_upload(*doc, entry);
    if (!dto) return util::Err{std::move(dto).error()};
    response.uploads.push_back(std::move(dto).value());
  }
  return response;
}

}  // namespace velmora::queue::uploader
