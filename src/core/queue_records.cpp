#include "core/queue_records.h"
#include "util/json.h"

namespace velmora::core {
util::ordered_json to_json(const QueueStatus& s) {
  util::ordered_json out = util::ordered_json::object();
  out["pending"] = s.pending;
  out["uploading"] = s.uploading;
  out["failed"] = s.failed;
  out["oldestPendingAt"] = util::optional_json(s.oldest_pending_at);
  return out;
}

util::ordered_json to_json(const CaptureRecord& r) {
  util::ordered_json out = util::ordered_json::object();
  out["id"] = r.id;
  out["userId"] = r.user_id;
  out["organisationId"] = r.organisation_id;
  out["projectId"] = r.project_id;
  out["taskId"] = util::optional_json(r.task_id);
  out["customTaskName"] = util::optional_json(r.custom_task_name);
  out["capturedAt"] = r.captured_at;
  out["intervalMinutes"] = r.interval_minutes;
  out["keyboardCount"] = r.keyboard_count;
  out["mouseCount"] = r.mouse_count;
  out["idleSeconds"] = util::optional_json(r.idle_seconds);
  out["windowTitle"] = util::optional_json(r.window_title);
  out["appName"] = util::optional_json(r.app_name);
  out["monitorCount"] = r.monitor_count;
  out["status"] = r.status;
  out["lastError"] = util::optional_json(r.last_error);
  out["thumbnailDataUrl"] = r.thumbnail_data_url;
  return out;
}

util::ordered_json to_json(const NetworkStatus& s) {
  util::ordered_json out = util::ordered_json::object();
  out["online"] = s.online;
  out["lastOnlineAt"] = util::optional_json(s.last_online_at);
  return out;
}

}  // namespace velmora::core
