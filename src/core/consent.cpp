#include "core/consent.h"
#include "util/decode.h"
#include "util/json.h"

namespace velmora::core {

namespace decode = util::decode;

util::ordered_json to_json(const TrackingConsent& consent) {
  util::ordered_json out = util::ordered_json::object();
  out["version"] = consent.version;
  out["acceptedAt"] = consent.accepted_at;
  return out;
}

decode::Decoded<TrackingConsent> decode_tracking_consent(const util::json& value) {
  TrackingConsent c;
  auto err = decode::read_record(value, {"TrackingConsent"},
                                 {
                                     decode::field("version", c.version, decode::text),
                                     decode::field("acceptedAt", c.accepted_at, decode::text),
                                 });
  return decode::finish(std::move(err), std::move(c));
}

}  // namespace velmora::core
