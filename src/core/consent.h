#pragma once
// The user's consent to being tracked, as the web application records it.
#include <string>

#include "util/decoded.h"
#include "util/json_fwd.h"

namespace velmora::core {

struct TrackingConsent {
  std::string version;
  std::string accepted_at;  // kept exactly as given

  bool operator==(const TrackingConsent&) const = default;
};

util::ordered_json to_json(const TrackingConsent& consent);

// Reads the record as the web application sends it, with the decoder messages.
util::decode::Decoded<TrackingConsent> decode_tracking_consent(const util::json& value);

}  // namespace velmora::core
