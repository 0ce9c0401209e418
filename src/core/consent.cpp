/*
 * Converts tracking consent to and from the web application's JSON, using the string keys
 * "version" and "acceptedAt" in both directions.
 */
#include "core/consent.h"
#include "util/decode.h"
#include "util/json.h"

namespace velmora::core {

namespace decode = util::decode;

util::ordered_json to_json(const TrackingConsent& consent) {
  util::ordered_json out = util::ordered_json::object();
  // The keys come out in this order, because ordered_json keeps insertion order.
  out["version"] = consent.version;
  out["acceptedAt"] = consent.accepted_at;
  return out;
}

decode::Decoded<TrackingConsent> decode_tracking_consent(const util::json& value) {
  using R = TrackingConsent;
  return decode::record<R>(value, {"TrackingConsent"},
                           {
                               decode::member("version", &R::version, decode::text),
                               decode::member("acceptedAt", &R::accepted_at, decode::text),
                           });
}

}  // namespace velmora::core
