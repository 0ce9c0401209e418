#pragma once
// UTF-8 to and from the UTF-16 text of the Windows API (wchar_t is 16 bits there).
#include <string>
#include <string_view>

#include "util/unicode.h"

namespace velmora::util {

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows text is UTF-16");
#endif

inline std::wstring to_wide(std::string_view utf8) {
  auto u16 = utf8_to_utf16(utf8);
  return std::wstring(u16.begin(), u16.end());
}

inline std::string from_wide(std::wstring_view text) {
  std::u16string u16(text.begin(), text.end());
  return utf16_to_utf8(u16);
}

}  // namespace velmora::util
