#pragma once
// The JSON types by name only. Headers that merely pass values around include
// this; the full library (slow to compile) is parsed only where values are
// built or read.
#include <nlohmann/json_fwd.hpp>

namespace velmora::util {

using nlohmann::json;
using nlohmann::ordered_json;

}  // namespace velmora::util
