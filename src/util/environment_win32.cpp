#include "util/environment_win32.h"

#include <windows.h>

#include <cwchar>

namespace velmora::util {

std::vector<std::wstring> environment_names_with_prefix(std::wstring_view prefix) {
  std::vector<std::wstring> names;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return names;
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // A name may begin with "=" (the drives' current folders).
    const std::wstring_view name = text.substr(0, text.find(L'=', 1));
    if (name.size() >= prefix.size() &&
        CompareStringOrdinal(name.data(), static_cast<int>(prefix.size()), prefix.data(),
                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL) {
      names.emplace_back(name);
    }
  }
  FreeEnvironmentStringsW(block);
  return names;
}

}  // namespace velmora::util
