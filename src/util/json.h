#pragma once
// JSON values: records write `ordered_json` (declared key order, for command
// answers); event payloads are re-keyed into `json` (ascending byte order).
#include <optional>

#include <nlohmann/json.hpp>

#include "util/json_fwd.h"

namespace velmora::util {

// The same value with every object's keys in ascending byte order.
json sorted(const ordered_json& value);

// An optional field: its value, or null when absent.
template <class T>
ordered_json optional_json(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace velmora::util
