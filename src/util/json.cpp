#include "util/json.h"

namespace velmora::util {

json sorted(const ordered_json& value) {
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, item] : value.items()) out[key] = sorted(item);
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  // Scalars carry over unchanged through their serialised form's type.
  switch (value.type()) {
    case ordered_json::value_t::null: return nullptr;
    case ordered_json::value_t::boolean: return value.get<bool>();
    case ordered_json::value_t::number_integer: return value.get<std::int64_t>();
    case ordered_json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case ordered_json::value_t::number_float: return value.get<double>();
    case ordered_json::value_t::string: return value.get<std::string>();
    default: return json::parse(value.dump());
  }
}

}  // namespace velmora::util
