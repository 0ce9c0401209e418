#pragma once
// The Windows opener with its shell call replaceable, for tests.
#include <functional>
#include <memory>
#include <string>

#include "state/external.h"

namespace velmora::state::external {

// util::shell_open's result: 0, or the system's error code.
using ShellOpen = std::function<unsigned long(const std::wstring& url)>;

std::unique_ptr<ExternalOpener> shell_opener(ShellOpen open);

}  // namespace velmora::state::external
