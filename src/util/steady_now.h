#pragma once
// Monotonic time, handed in where periods are counted, so that a test can
// move it by hand instead of waiting for it.
#include <chrono>
#include <functional>

namespace velmora::util {

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyNow = std::function<SteadyTime()>;

inline SteadyTime steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace velmora::util
