/*
 * Builds the decoder's error messages and reads JSON scalars, unit enumerations and records.
 * Scalar readers check the JSON type first, then range or UTF-8 validity. Their Error text names
 * the received value through unexpected. read_record walks a table of Field entries, each of which
 * writes into a record being built. An object is matched key by key and an array element by
 * element, and the first error any field returns ends the walk.
 */
#include "util/decode.h"

#include "util/text.h"
#include "util/json.h"

#include <limits>

#include <fmt/format.h>

namespace velmora::util::decode {
namespace {

// Shortest text that reads back as the same double, always with a decimal
// point or an exponent ("5.0", "1e20").
std::string float_text(double v) {
  // fmt's default format for a double is the shortest text that reads back the same. 1e20 prints
  // as "1e+20" and loses the "+"; 5.0 prints as "5" and gains ".0".
  std::string out = fmt::format("{}", v);
  if (auto at = out.find("e+"); at != std::string::npos) out.erase(at + 1, 1);
  // The letters n and i cover "nan" and "inf", which get no ".0".
  if (out.find_first_of(".eni") == std::string::npos) out += ".0";
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      // The lead byte's high bits give the length: 110xxxxx means two bytes, 1110xxxx three,
      // 11110xxx four. A stray continuation byte or 11111xxx falls to the refusal below.
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the string is refused.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Example: C0 80 decodes to 0, below 0x80 for two bytes, so it is an overlong form; ED A0 80
    // is U+D800.
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string integer_text(const json& value) {
  // The unsigned case is checked first, so values above the int64 maximum print as given.
  if (value.is_number_unsigned()) return fmt::format("integer `{}`", value.get<std::uint64_t>());
  return fmt::format("integer `{}`", value.get<std::int64_t>());
}

// An integer within [lo, hi]; `expected` names the type.
template <class I>
Decoded<I> integer(const json& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    // Example: 4294967296 read as u32 gives "invalid value: integer `4294967296`, expected u32".
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(v);
    return Err{invalid_value(integer_text(value), expected)};
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // Negative values fit only a signed I, so -1 read as u64 is refused.
    bool fits = v >= 0 ? static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())
                       : std::numeric_limits<I>::is_signed && v >= static_cast<std::int64_t>(std::numeric_limits<I>::min());
    if (fits) return static_cast<I>(v);
    return Err{invalid_value(integer_text(value), expected)};
  }
  // A float such as 5.0 is not taken as an integer; it is reported as a wrong type.
  return Err{invalid_type(value, expected)};
}

}  // namespace

std::string unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return integer_text(value);
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string: return "string " + util::debug_quote(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    // Every value type without its own case is reported as a byte array.
    default: return "byte array";
  }
}

std::string one_of(const std::vector<std::string_view>& names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Error invalid_type(const json& value, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", unexpected(value), expected)};
}

Error invalid_value(std::string_view unexpected_text, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", unexpected_text, expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", length, expected)};
}

Error missing_field(std::string_view key) { return {fmt::format("missing field `{}`", key)}; }

Error unknown_field(std::string_view key, const std::vector<std::string_view>& expected) {
  // With no expected names this message is used instead, so one_of is never given an empty list
  // from here.
  if (expected.empty()) return {fmt::format("unknown field `{}`, there are no fields", key)};
  return {fmt::format("unknown field `{}`, expected {}", key, one_of(expected))};
}

Error unknown_variant(std::string_view name, const std::vector<std::string_view>& expected) {
  if (expected.empty()) return {fmt::format("unknown variant `{}`, there are no variants", name)};
  return {fmt::format("unknown variant `{}`, expected {}", name, one_of(expected))};
}

Decoded<std::string> text(const json& value) {
  if (!value.is_string()) return Err{invalid_type(value, "a string")};
  const auto& s = value.get_ref<const std::string&>();
  // The parser only lets valid UTF-8 through; values built in the program
  // might not be, and writing them out later would throw.
  if (!valid_utf8(s)) return Err{invalid_value("text that is not UTF-8", "a string")};
  return s;
}

// null yields none; anything else must pass text.
Decoded<std::optional<std::string>> optional_text(const json& value) { return nullable(text)(value); }

Decoded<bool> boolean(const json& value) {
  if (!value.is_boolean()) return Err{invalid_type(value, "a boolean")};
  return value.get<bool>();
}

Decoded<std::uint32_t> u32(const json& value) { return integer<std::uint32_t>(value, "u32"); }
Decoded<std::int64_t> i64(const json& value) { return integer<std::int64_t>(value, "i64"); }
Decoded<std::uint64_t> u64(const json& value) { return integer<std::uint64_t>(value, "u64"); }

Decoded<std::size_t> unit_variant(const json& value, const std::vector<std::string_view>& names) {
  auto index_of = [&](const std::string& name) -> Decoded<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The first matching name wins, so a repeated name always yields its first index.
      if (names[i] == name) return i;
    }
    return Err{unknown_variant(name, names)};
  };
  if (value.is_string()) return index_of(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // Both {} and a map with two keys are refused here, before any name is looked up.
    if (value.size() != 1) return Err{invalid_value("map", "map with a single key")};
    auto entry = value.begin();
    auto at = index_of(entry.key());
    if (!at) return at;
    // Example: {"user": 1} gives "invalid type: integer `1`, expected unit".
    if (!entry.value().is_null()) return Err{invalid_type(entry.value(), "unit")};
    return at;
  }
  return Err{invalid_type(value, "string or map")};
}

std::optional<Error> read_record(const json& value, const RecordShape& shape, const std::vector<Field>& table) {
  if (value.is_object()) {
    std::vector<bool> seen(table.size(), false);
    // `json` keeps object keys in ascending byte order, the order they are visited in.
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::size_t i = 0;
      while (i < table.size() && table[i].key != it.key()) ++i;
      if (i == table.size()) {
        // Ignored keys are skipped without their values being read.
        if (shape.unknown == UnknownKeys::Ignore) continue;
        std::vector<std::string_view> keys;
        for (const auto& f : table) keys.push_back(f.key);
        return unknown_field(it.key(), keys);
      }
      seen[i] = true;
      // Each read writes straight into the record's member, so on error the record holds a partial
      // fill.
      if (auto err = table[i].read(it.value())) return err;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
      // Optional and Defaulted keys that are absent leave their members as they were.
      if (!seen[i] && table[i].presence == Presence::Required) return missing_field(table[i].key);
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (i >= value.size()) {
        // A short array may leave Defaulted elements out; a missing Required or Optional element
        // fails. Example: for a table of 3 whose last entry is Defaulted, a 2-element array
        // passes.
        if (table[i].presence == Presence::Defaulted) continue;
        return invalid_length(
            value.size(), fmt::format("struct {} with {} element{}", shape.name, table.size(), table.size() == 1 ? "" : "s"));
      }
      if (auto err = table[i].read(value[i])) return err;
    }
    // Extra elements are checked only after every field is read, so a field's error is reported
    // before a length error.
    if (value.size() > table.size()) return invalid_length(value.size(), "fewer elements in array");
    return std::nullopt;
  }
  // Strings, numbers, booleans and null cannot hold a record.
  return invalid_type(value, fmt::format("struct {}", shape.name));
}

}  // namespace velmora::util::decode
