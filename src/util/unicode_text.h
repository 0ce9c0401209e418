#pragma once
// Text that comes from outside the program (window titles, process names):
// decoded leniently, so a bad byte never reaches a JSON encoder.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::util {

// Unicode White_Space.
bool is_white_space(char32_t c);

// Valid UTF-8 with every malformed or overlong sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// ISO 8859-1 bytes to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// Drops Unicode white space at both ends (or only at the end). Input is valid UTF-8.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

}  // namespace velmora::util
