#include "state/consent.h"

namespace velmora::state {

util::ordered_json to_json(const TrackingConsent& consent) {
  util::ordered_json out = util::ordered_json::object();
  out["version"] = consent.version;
  out["acceptedAt"] = consent.accepted_at;
  return out;
}

}  // namespace velmora::state
