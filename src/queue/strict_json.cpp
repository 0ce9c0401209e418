#include "queue/strict_json.h"
#include "util/json.h"

#include <vector>

namespace velmora::queue::uploader {

namespace {

using util::json;

// Builds the tree like nlohmann's own DOM parser, but notes duplicate keys
// instead of letting the last one silently win.
class Builder : public nlohmann::json_sax<json> {
 public:
  explicit Builder(StrictDocument& doc) : doc_(doc) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    json* slot = place(json::object());
    stack_.push_back(slot);
    return true;
  }
  bool key(string_t& k) override {
    json& object = *stack_.back();
    auto* map = object.get_ptr<json::object_t*>();
    if (map->count(k)) doc_.duplicates.emplace(map, k);
    next_ = &(*map)[k];
    *next_ = json();
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    json* slot = place(json::array());
    stack_.push_back(slot);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  // Where the next value goes: the root, the slot of the last key, or the end of an array.
  json* place(json v) {
    if (stack_.empty()) {
      doc_.value = std::move(v);
      return &doc_.value;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *next_ = std::move(v);
    return next_;
  }

  StrictDocument& doc_;
  std::vector<json*> stack_;
  json* next_ = nullptr;
};

}  // namespace

bool StrictDocument::duplicated(const util::json& object, const std::string& key) const {
  auto* map = object.get_ptr<const util::json::object_t*>();
  return map && duplicates.count({map, key}) > 0;
}

std::optional<StrictDocument> parse_strict(std::string_view text) {
  StrictDocument doc;
  Builder builder(doc);
  bool ok = false;
  try {
    ok = util::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return doc;
}

const util::json* required_key(const StrictDocument& doc, const util::json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || doc.duplicated(object, key)) return nullptr;
  return &*it;
}

}  // namespace velmora::queue::uploader
