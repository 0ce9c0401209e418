#pragma once
// Character classes over UTF-8 text (White_Space, control characters).
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::util {

// Unicode White_Space.
bool is_white_space(char32_t c);
// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);
// Whether any character of the UTF-8 text is one (a malformed byte is not).
bool has_control_char(std::string_view text);

// Decodes the character at text[at] and moves at past it; a malformed
// sequence yields U+FFFD and moves one byte.
char32_t next_char(std::string_view text, std::size_t& at);
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view text);

// Without White_Space at both ends.
std::string_view trim_white_space(std::string_view text);
// Empty, or White_Space only.
bool is_blank(std::string_view text);
// Only at the end.
std::string_view trim_white_space_end(std::string_view text);

// Text from outside the program (window titles, process names), decoded
// leniently so a bad byte never reaches a JSON encoder: every malformed or
// overlong sequence becomes U+FFFD.
std::string repair_utf8(std::string_view bytes);
// ISO 8859-1 bytes to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// UTF-16 (host-order code units) to UTF-8, invalid sequences as U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace velmora::util
