#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "fakes/fakes.h"
#include "queue/network_watch.h"

namespace velmora::queue::network {
namespace {

struct CountingMonitor : fakes::FakeNetworkMonitor {
  std::atomic<int> count{0};
  void wake() override { ++count; }
};

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// In a private network namespace of a child process, so that the machine's
// own interfaces are never touched: an added address wakes the monitor.
int watch_in_private_namespace() {
  if (unshare(CLONE_NEWNET) != 0) return 77;
  auto monitor = std::make_shared<CountingMonitor>();
  std::thread watcher([weak = std::weak_ptr<NetworkMonitorHandle>(monitor)] { run_watcher(weak); });
  watcher.detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int before = monitor->count;
  if (std::system("ip link set lo up && ip addr add 192.0.2.7/24 dev lo") != 0) return 78;
  if (!wait_until([&] { return monitor->count > before; })) return 1;
  int after_add = monitor->count;
  if (std::system("ip addr del 192.0.2.7/24 dev lo") != 0) return 78;
  if (!wait_until([&] { return monitor->count > after_add; })) return 2;
  return 0;
}

TEST(NetlinkWatchTest, AddedAndRemovedAddressesWakeTheMonitor) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(watch_in_private_namespace());
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private network namespace (needs root)";
  if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "the ip command is missing";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmora::queue::network
