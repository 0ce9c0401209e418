#pragma once
// The process's environment variables, read as Windows names them.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::util {

// The names, as they are written, of the variables that begin with `prefix`;
// compared as Windows compares names, whatever their case.
std::vector<std::wstring> environment_names_with_prefix(std::wstring_view prefix);

}  // namespace velmora::util
