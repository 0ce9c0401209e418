#include "commands/arguments.h"
#include "util/decode.h"
#include "util/json.h"

namespace velmora::commands {

namespace decode = util::decode;

decode::Decoded<state::session::StoredSession> stored_session(const util::json& value) {
  state::session::StoredSession s;
  auto err = decode::read_record(value, {"StoredSession"},
                                 {
                                     decode::field("refreshToken", s.refresh_token, decode::text),
                                     decode::field("refreshExpiresAt", s.refresh_expires_at, decode::text),
                                     decode::field("email", s.email, decode::text),
                                     decode::field("userId", s.user_id, decode::text),
                                     decode::field("organisationId", s.organisation_id, decode::text),
                                     decode::field("organisationName", s.organisation_name, decode::text),
                                     decode::field("deviceId", s.device_id, decode::text),
                                 });
  return decode::finish(std::move(err), std::move(s));
}

decode::Decoded<queue::RecentCapturesQuery> recent_captures_query(const util::json& value) {
  queue::RecentCapturesQuery q;
  auto err = decode::read_record(value, {"RecentCapturesQuery"},
                                 {
                                     decode::field("projectId", q.project_id, decode::text),
                                     decode::optional_field("taskId", q.task_id, decode::text),
                                     decode::optional_field("customTaskName", q.custom_task_name, decode::text),
                                     decode::field("since", q.since, decode::i64),
                                     decode::field("limit", q.limit, decode::u32),
                                 });
  return decode::finish(std::move(err), std::move(q));
}

decode::Decoded<state::preferences::PreferencesPatch> preferences_patch(const util::json& value) {
  auto patch = state::preferences::read_patch(value);
  if (!patch) return util::Err{decode::Error{std::move(patch).error()}};
  return std::move(patch).value();
}

}  // namespace velmora::commands
