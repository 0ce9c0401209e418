#include <pthread.h>

#include <string>

#include "util/text.h"
#include "util/thread_name.h"

namespace velmora::util {

// Linux keeps at most 15 bytes of a thread's name and refuses a longer one.
constexpr std::size_t kThreadNameBytes = 15;

void name_this_thread(std::string_view name) {
  pthread_setname_np(pthread_self(), truncate_bytes(name, kThreadNameBytes).c_str());
}

}  // namespace velmora::util
