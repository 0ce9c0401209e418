#pragma once
// Reading web API answers as records: the text must be exactly one JSON
// value, and a key that occurs twice in an object is remembered, so that a
// record can refuse a duplicate of a key it reads while skipping others.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "util/json.h"

namespace velmora::queue::uploader {

struct StrictDocument {
  util::json value;
  // (object, key) pairs of keys seen more than once.
  std::set<std::pair<const util::json::object_t*, std::string>> duplicates;

  bool duplicated(const util::json& object, const std::string& key) const;
};

// None when the text is not one JSON value (white space around it allowed).
std::optional<StrictDocument> parse_strict(std::string_view text);

// The value of a key the record requires: none when missing or given twice.
const util::json* required_key(const StrictDocument& doc, const util::json& object, const std::string& key);

}  // namespace velmora::queue::uploader
