#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "harness/counter.h"
#include "fakes/fakes.h"
#include "queue/network_watch.h"

namespace velmora::queue::network {
namespace {

// The platform's watch, with its readings counted.
struct CountedWatch : AddressWatch {
  util::Result<std::vector<IpNetwork>, std::string> read_addresses() override {
    auto read = inner->read_addresses();
    reads->add();
    return read;
  }
  std::unique_ptr<AddressWatch> inner;
  fakes::Counter* reads;
};

// In a private network namespace of a child process, so that the machine's
// own interfaces are never touched: an added address wakes the monitor.
int watch_in_private_namespace() {
  if (unshare(CLONE_NEWNET) != 0) return 77;
  auto monitor = std::make_shared<fakes::CountingNetworkMonitor>();
  fakes::Counter reads;
  auto counted = [&reads](std::function<void()> on_change) -> util::Result<std::unique_ptr<AddressWatch>, std::string> {
    auto watch = register_address_watch(std::move(on_change));
    if (!watch) return util::Err{watch.error()};
    auto out = std::make_unique<CountedWatch>();
    out->inner = std::move(*watch);
    out->reads = &reads;
    return std::unique_ptr<AddressWatch>(std::move(out));
  };
  auto wake = std::make_shared<util::WakeNotice>();
  std::thread watcher([&, weak = std::weak_ptr<NetworkMonitorHandle>(monitor)] { run_watcher(weak, wake, counted); });
  auto finish = [&](int code) {
    wake->close();
    watcher.join();
    return code;
  };
  reads.wait_for(1);  // registered, and the first reading is done
  auto before = monitor->count.value();
  if (std::system("ip link set lo up && ip addr add 192.0.2.7/24 dev lo") != 0) return finish(78);
  if (monitor->count.wait_for(before + 1) <= before) return finish(1);
  auto after_add = monitor->count.value();
  if (std::system("ip addr del 192.0.2.7/24 dev lo") != 0) return finish(78);
  if (monitor->count.wait_for(after_add + 1) <= after_add) return finish(2);
  return finish(0);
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
