#pragma once
// International domain names to their ASCII form: UTS #46 ToASCII as the URL
// Standard's host parser asks for it (non-transitional processing, bidi and
// joiner rules checked, STD3 rules off). One backend per platform: libidn2 on
// Linux, IdnToAscii on Windows. The libraries may be stricter than asked:
// libidn2 also applies the DNS length limits and, to labels outside ASCII,
// the IDNA2008 hyphen rules.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::util {

// `domain` is UTF-8; nothing when it is not a valid domain.
std::optional<std::string> idna_to_ascii(std::string_view domain);

}  // namespace velmora::util
