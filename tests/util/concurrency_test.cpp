#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "util/blocking_pool.h"
#include "util/wake_notice.h"

namespace velmora::util {
namespace {

using namespace std::chrono_literals;

TEST(WakeNoticeTest, KeepsOnePermitForTheNextWait) {
  WakeNotice wake;
  wake.notify();
  wake.notify();
  EXPECT_TRUE(wake.wait_for(0ms));
  EXPECT_FALSE(wake.wait_for(1ms));  // the second notify was not stored
}

TEST(WakeNoticeTest, WakesAWaiter) {
  WakeNotice wake;
  std::thread t([&] { wake.notify(); });
  EXPECT_TRUE(wake.wait_for(10s));
  t.join();
}

TEST(BlockingPoolTest, ReturnsValuesAndJoinFailures) {
  BlockingPool pool(10ms);
  auto value = pool.spawn([] { return 42; });
  auto thrown = pool.spawn([]() -> int { throw std::runtime_error("boom"); });
  auto nothing = pool.spawn([] {});
  ASSERT_TRUE(value.join().ok());
  EXPECT_EQ(*pool.spawn([] { return 7; }).join(), 7);
  auto failed = thrown.join();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "boom");
  EXPECT_TRUE(nothing.join().ok());
}

TEST(BlockingPoolTest, ABlockedTaskDoesNotHoldUpOthers) {
  BlockingPool pool(10ms);
  WakeNotice release;
  auto blocked = pool.spawn([&] { release.wait(); });
  auto second = pool.spawn([&] { return 1; });
  auto third = pool.spawn([&] { return 2; });
  EXPECT_EQ(*second.join(), 1);
  EXPECT_EQ(*third.join(), 2);
  release.notify();
  EXPECT_TRUE(blocked.join().ok());
}

}  // namespace
}  // namespace velmora::util
