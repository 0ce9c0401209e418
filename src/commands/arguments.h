#pragma once
// Decoders of the command arguments whose records have none of their own.
#include "queue/capture_queue.h"
#include "state/preferences.h"
#include "state/session.h"
#include "util/decode.h"

namespace velmora::commands {

// "session" of session_save: seven required texts, unknown keys ignored.
util::decode::Decoded<state::session::StoredSession> stored_session(const util::json& value);

// "query" of captures_recent.
util::decode::Decoded<queue::RecentCapturesQuery> recent_captures_query(const util::json& value);

// "patch" of preferences_update: the preferences' own reader, unknown keys refused.
util::decode::Decoded<state::preferences::PreferencesPatch> preferences_patch(const util::json& value);

}  // namespace velmora::commands
