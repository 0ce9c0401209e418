#pragma once
// Reads JSON values into records with the decoder messages the web
// application is answered with ("missing field `x`", "invalid type: integer
// `5`, expected a string", ...). Records are read from an object (keys
// visited in ascending byte order, unknown keys ignored unless refused) or
// from an array of their values in declared order.
//
// A new record reads like this:
//   Decoded<Foo> foo(const json& value) {
//     return record<Foo>(value, {"Foo"}, {member("name", &Foo::name, text),
//                                         optional_member("note", &Foo::note, text)});
//   }
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <map>

#include "util/decoded.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora::util::decode {

// ---- messages -------------------------------------------------------------

// How a received value is named in a message: "null", "boolean `true`",
// "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string unexpected(const json& value);

Error invalid_type(const json& value, std::string_view expected);
Error invalid_value(std::string_view unexpected_text, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error unknown_field(std::string_view key, const std::vector<std::string_view>& expected);
Error unknown_variant(std::string_view name, const std::vector<std::string_view>& expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names);

// ---- values ---------------------------------------------------------------

Decoded<std::string> text(const json& value);  // "a string"
Decoded<bool> boolean(const json& value);      // "a boolean"
Decoded<std::uint32_t> u32(const json& value);
Decoded<std::int64_t> i64(const json& value);
Decoded<std::uint64_t> u64(const json& value);

// The record type a reader yields.
template <class Read>
using read_type = std::remove_cvref_t<decltype(std::declval<std::invoke_result_t<Read, const json&>&>().value())>;

// null is none; anything else is read by `read`.
template <class Read>
auto nullable(Read read) {
  using T = read_type<Read>;
  return [read](const json& value) -> Decoded<std::optional<T>> {
    if (value.is_null()) return std::optional<T>{};
    auto got = read(value);
    if (!got) return Err{std::move(got).error()};
    return std::optional<T>{std::move(got).value()};
  };
}

Decoded<std::optional<std::string>> optional_text(const json& value);

// A unit-only enumeration given as its name ("user") or as a map with that
// single key and a null value ({"user": null}). Returns the name's index.
Decoded<std::size_t> unit_variant(const json& value, const std::vector<std::string_view>& names);

template <class E>
Decoded<E> enumeration(const json& value, const std::vector<std::string_view>& names) {
  auto at = unit_variant(value, names);
  if (!at) return Err{std::move(at).error()};
  return static_cast<E>(at.value());
}

// A JSON object whose values `read` decodes ("a map"); keys in byte order.
template <class Read>
auto map_of(Read read) {
  using T = read_type<Read>;
  return [read](const json& value) -> Decoded<std::map<std::string, T>> {
    std::map<std::string, T> out;
    if (!value.is_object()) return Err{invalid_type(value, "a map")};
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto got = read(it.value());
      if (!got) return Err{std::move(got).error()};
      out.emplace(it.key(), std::move(got).value());
    }
    return out;
  };
}

// ---- records --------------------------------------------------------------

enum class Presence : std::uint8_t {
  Required,  // missing key or element: error
  Optional,  // missing key: left as is; missing array element: error
  Defaulted, // missing key or element: left as is
};

// One key of a record: reads a value into the record being built.
struct Field {
  std::string_view key;
  Presence presence;
  std::function<std::optional<Error>(const json&)> read;
};

enum class UnknownKeys : std::uint8_t { Ignore, Refuse };

struct RecordShape {
  std::string_view name;  // "TrackerSettings": expected "struct TrackerSettings"
  UnknownKeys unknown = UnknownKeys::Ignore;
};

// Fills the fields' targets from an object or array; the first error wins.
std::optional<Error> read_record(const json& value, const RecordShape& shape, const std::vector<Field>& fields);

// A key whose value `read` stores into `out`.
template <class M, class Read>
Field field(std::string_view key, M& out, Read read, Presence presence = Presence::Required) {
  return Field{key, presence, [&out, read](const json& value) -> std::optional<Error> {
                 auto got = read(value);
                 if (!got) return std::move(got).error();
                 out = std::move(got).value();
                 return std::nullopt;
               }};
}

// An optional key: absent or null leaves none.
template <class M, class Read>
Field optional_field(std::string_view key, std::optional<M>& out, Read read) {
  return field(key, out, nullable(read), Presence::Optional);
}

// A key of record T, read into one of its members once the record exists.
template <class T>
using Member = std::function<Field(T&)>;

template <class T, class M, class Read>
Member<T> member(std::string_view key, M T::*at, Read read, Presence presence = Presence::Required) {
  return [=](T& record) { return field(key, record.*at, read, presence); };
}

template <class T, class M, class Read>
Member<T> optional_member(std::string_view key, std::optional<M> T::*at, Read read) {
  return [=](T& record) { return optional_field(key, record.*at, read); };
}

// A T built from its keys, or the first error met.
template <class T>
Decoded<T> record(const json& value, const RecordShape& shape, std::initializer_list<Member<T>> members) {
  T out{};
  std::vector<Field> fields;
  fields.reserve(members.size());
  for (const auto& m : members) fields.push_back(m(out));
  if (auto err = read_record(value, shape, fields)) return Err{std::move(*err)};
  return out;
}

}  // namespace velmora::util::decode
