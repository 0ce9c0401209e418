#include "commands/bodies.h"
#include "core/core.h"
#include "util/json.h"

namespace velmora::commands::bodies {

// Signed out, the queue is never asked: it holds only signed-in users' captures.

Outcome queue_status(const Context& c) {
  auto& core = part(c.core);
  auto user = core.current_user_id();
  if (!user) return json_of(core::QueueStatus{});
  return json_of(part(core.queue).queue_status(*user));
}

Outcome captures_recent(const Context& c, const queue::RecentCapturesQuery& query) {
  auto& core = part(c.core);
  auto user = core.current_user_id();
  if (!user) return error::BridgeResult<util::ordered_json>(util::ordered_json::array());
  auto records = part(core.queue).recent_captures(*user, query);
  if (!records) return failure(std::move(records).error());
  auto out = util::ordered_json::array();
  for (const auto& r : records.value()) out.push_back(to_json(r));
  return error::BridgeResult<util::ordered_json>(std::move(out));
}

Outcome capture_image(const Context& c, const std::string& id) {
  auto& core = part(c.core);
  auto user = core.current_user_id();
  if (!user) return failure(error::BridgeError::make(error::ErrorCode::NotFound, "capture not in the queue"));
  auto url = part(core.queue).capture_image(*user, id);
  if (!url) return failure(std::move(url).error());
  return error::BridgeResult<util::ordered_json>(util::ordered_json(std::move(url).value()));
}

Outcome network_status(const Context& c) { return json_of(part(part(c.core).network).status()); }

}  // namespace velmora::commands::bodies
