#pragma once
// UTF-8 text helpers. A "character" is one Unicode scalar value.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::util {

// Number of characters in valid UTF-8 (a stray byte counts as one).
std::size_t count_chars(std::string_view text);

// The first n characters of text; the whole text when it has at most n.
std::string truncate_chars(std::string_view text, std::size_t n);

// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string truncate_bytes(std::string_view text, std::size_t max_bytes);

// The longest prefix that needs at most `units` UTF-16 code units (a
// character beyond U+FFFF takes two); never splits a character.
std::string truncate_utf16_units(std::string_view text, std::size_t units);

// A debug literal: quoted, with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text);

}  // namespace velmora::util
