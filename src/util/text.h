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

// ASCII white space: blank, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// Without the given bytes at both ends (ASCII white space by default).
std::string_view trim_ascii(std::string_view text, std::string_view bytes = kAsciiSpace);

// Whether a and b are the same once ASCII letters are folded to one case;
// every other byte must match exactly, whatever the locale.
bool equals_ascii_nocase(std::string_view a, std::string_view b);

// Whether any byte is an ASCII control byte (below 0x20, or 0x7F) other than
// those in `allowed`; bytes of UTF-8 sequences never are.
bool has_ascii_control(std::string_view text, std::string_view allowed = {});

// The longest prefix that needs at most `units` UTF-16 code units (a
// character beyond U+FFFF takes two); never splits a character.
std::string truncate_utf16_units(std::string_view text, std::size_t units);

// A debug literal: quoted, with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text);

}  // namespace velmora::util
