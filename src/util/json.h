#pragma once
// JSON values: records write `ordered_json` (declared key order, for command
// answers); event payloads are re-keyed into `json` (ascending byte order).
#include <nlohmann/json.hpp>

namespace velmora::util {

using nlohmann::json;
using nlohmann::ordered_json;

// The same value with every object's keys in ascending byte order.
json sorted(const ordered_json& value);

}  // namespace velmora::util
