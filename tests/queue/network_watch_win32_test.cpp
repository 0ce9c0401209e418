#include <gtest/gtest.h>

#include "harness/capture_log.h"
#include "fakes/fakes.h"
#include "queue/network_watch.h"

namespace velmora::queue::network {
namespace {

// Where the system gives no change notices (wine hands back no handle), the
// watcher says so once and leaves connectivity to the monitor's own schedule.
TEST(IpHelperWatchTest, NoNoticesMeansPollingOnlyElseAddressesAreRead) {
  auto watch = register_address_watch([] {});
  if (watch) {
    auto addresses = (*watch)->read_addresses();
    ASSERT_TRUE(addresses) << addresses.error();
    return;
  }
  fakes::CaptureLog log;
  auto monitor = std::make_shared<fakes::FakeNetworkMonitor>();
  run_watcher(monitor, std::make_shared<util::WakeNotice>());
  EXPECT_EQ(log.find("no OS network-change events; polling only").size(), 1u);
  EXPECT_EQ(monitor->wakes, 0);
}

}  // namespace
}  // namespace velmora::queue::network
