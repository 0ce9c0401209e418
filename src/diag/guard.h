#pragma once
// Background loops run each pass through `guarded`, so that nothing a pass
// throws ends the program: an exception never crosses a thread.
#include <functional>
#include <string_view>

namespace velmora::diag {

// Runs pass; an exception it throws is logged at ERROR ("background task
// failed", with the task's name and the exception's text) and swallowed.
// Returns false when the pass threw.
bool guarded(std::string_view target, std::string_view task, const std::function<void()>& pass);

}  // namespace velmora::diag
