#pragma once
// The Windows opener with its shell call replaceable, for tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "state/external.h"

namespace velmora::state::external {

// ShellExecuteW(nullptr, "open", url, ...)'s result: above 32 when it succeeded.
using ShellOpen = std::function<std::intptr_t(const std::wstring& url)>;

std::unique_ptr<ExternalOpener> shell_opener(ShellOpen open);

}  // namespace velmora::state::external
