#pragma once
// The user's consent to being tracked, as the web application records it.
#include <string>

#include "util/json.h"

namespace velmora::state {

struct TrackingConsent {
  std::string version;
  std::string accepted_at;  // kept exactly as given

  bool operator==(const TrackingConsent&) const = default;
};

util::ordered_json to_json(const TrackingConsent& consent);

}  // namespace velmora::state
