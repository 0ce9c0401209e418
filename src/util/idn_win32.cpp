#include <windows.h>

#include <climits>

#include "util/idn.h"
#include "util/wide.h"

namespace velmora::util {

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  if (domain.empty() || domain.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring input = to_wide(domain);
  if (input.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(input.size());
  // Flags 0: unassigned code points refused, STD3 rules off.
  int n = IdnToAscii(0, input.data(), length, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  n = IdnToAscii(0, input.data(), length, out.data(), n);
  if (n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return from_wide(out);
}

}  // namespace velmora::util
