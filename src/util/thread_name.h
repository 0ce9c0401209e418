#pragma once
// Names the calling thread, so a profiler or /proc shows which task it runs.
#include <string_view>

namespace velmora::util {

void name_this_thread(std::string_view name);

}  // namespace velmora::util
