#include "queue/records.h"

namespace velmora::queue {
namespace {

template <class T>
util::ordered_json optional(const std::optional<T>& v) {
  return v ? util::ordered_json(*v) : util::ordered_json(nullptr);
}

}  // namespace

util::ordered_json to_json(const QueueStatus& s) {
  util::ordered_json out = util::ordered_json::object();
  out["pending"] = s.pending;
  out["uploading"] = s.uploading;
  out["failed"] = s.failed;
  out["oldestPendingAt"] = optional(s.oldest_pending_at);
  return out;
}

util::ordered_json to_json(const CaptureRecord& r) {
  util::ordered_json out = util::ordered_json::object();
  out["id"] = r.id;
  out["userId"] = r.user_id;
  out["organisationId"] = r.organisation_id;
  out["projectId"] = r.project_id;
  out["taskId"] = optional(r.task_id);
  out["customTaskName"] = optional(r.custom_task_name);
  out["capturedAt"] = r.captured_at;
  out["intervalMinutes"] = r.interval_minutes;
  out["keyboardCount"] = r.keyboard_count;
  out["mouseCount"] = r.mouse_count;
  out["idleSeconds"] = optional(r.idle_seconds);
  out["windowTitle"] = optional(r.window_title);
  out["appName"] = optional(r.app_name);
  out["monitorCount"] = r.monitor_count;
  out["status"] = r.status;
  out["lastError"] = optional(r.last_error);
  out["thumbnailDataUrl"] = r.thumbnail_data_url;
  return out;
}

util::ordered_json to_json(const NetworkStatus& s) {
  util::ordered_json out = util::ordered_json::object();
  out["online"] = s.online;
  out["lastOnlineAt"] = optional(s.last_online_at);
  return out;
}

}  // namespace velmora::queue
