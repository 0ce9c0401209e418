#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "util/thread_name.h"

namespace velmora::util {
namespace {

std::string named_as(const std::string& name) {
  std::string seen;
  std::thread([&] {
    name_this_thread(name);
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen = buffer;
  }).join();
  return seen;
}

// Linux refuses a name over 15 bytes outright: the thread would stay unnamed.
TEST(ThreadName, IsKeptWhole_OrCutToTheFifteenBytesLinuxKeeps) {
  const struct {
    std::string name, seen;
  } cases[] = {
      {"velmora-sched", "velmora-sched"},
      {"velmora-input-hooks", "velmora-input-h"},
  };
  for (const auto& c : cases) EXPECT_EQ(named_as(c.name), c.seen) << c.name;
}

}  // namespace
}  // namespace velmora::util
