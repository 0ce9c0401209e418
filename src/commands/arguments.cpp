#include "commands/arguments.h"
#include "util/decode.h"
#include "util/json.h"

namespace velmora::commands {

namespace decode = util::decode;

decode::Decoded<state::session::StoredSession> stored_session(const util::json& value) {
  using R = state::session::StoredSession;
  return decode::record<R>(value, {"StoredSession"},
                           {
                               decode::member("refreshToken", &R::refresh_token, decode::text),
                               decode::member("refreshExpiresAt", &R::refresh_expires_at, decode::text),
                               decode::member("email", &R::email, decode::text),
                               decode::member("userId", &R::user_id, decode::text),
                               decode::member("organisationId", &R::organisation_id, decode::text),
                               decode::member("organisationName", &R::organisation_name, decode::text),
                               decode::member("deviceId", &R::device_id, decode::text),
                           });
}

decode::Decoded<queue::RecentCapturesQuery> recent_captures_query(const util::json& value) {
  using R = queue::RecentCapturesQuery;
  return decode::record<R>(value, {"RecentCapturesQuery"},
                           {
                               decode::member("projectId", &R::project_id, decode::text),
                               decode::optional_member("taskId", &R::task_id, decode::text),
                               decode::optional_member("customTaskName", &R::custom_task_name, decode::text),
                               decode::member("since", &R::since, decode::i64),
                               decode::member("limit", &R::limit, decode::u32),
                           });
}

decode::Decoded<state::preferences::PreferencesPatch> preferences_patch(const util::json& value) {
  auto patch = state::preferences::read_patch(value);
  if (!patch) return util::Err{decode::Error{std::move(patch).error()}};
  return std::move(patch).value();
}

}  // namespace velmora::commands
