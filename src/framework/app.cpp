#include "framework/app.h"

#include <cstdio>
#include <cstdlib>

namespace velmora::framework {

void AppHandle::exit_now(int code) {
  std::fflush(nullptr);
  // Not exit(): static destructors would race the threads still running.
  std::_Exit(code);
}

}  // namespace velmora::framework
