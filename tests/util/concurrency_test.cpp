/*
 * Exercises WakeNotice, where repeated notifies leave a single permit and close wakes waiters for
 * good; TaskThread, which runs a body and, on stop, calls its stop function and joins; and
 * BlockingPool, whose spawned tasks are joined for their value or the thrown error's message.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "util/blocking_pool.h"
#include "util/task_thread.h"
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
  // The permit is kept, so this passes whether notify runs before the wait or during it.
  EXPECT_TRUE(wake.wait_for(10s));
  t.join();
}

TEST(WakeNoticeTest, CloseWakesEveryWaiterForGood) {
  WakeNotice wake;
  std::thread a([&] { wake.wait(); });
  std::thread b([&] { wake.wait_for(1h); });
  // Close may come before either thread waits; since a closed notice returns at once, both joins
  // end either way.
  wake.close();
  a.join();
  b.join();
  EXPECT_TRUE(wake.closed());
  EXPECT_FALSE(wake.wait_for(1h));  // returns at once, with no permit taken
  wake.notify();
  EXPECT_TRUE(wake.wait_for(1h));
}

TEST(TaskThreadTest, StopAsksTheBodyToEndAndJoinsIt) {
  WakeNotice stop;
  std::atomic<bool> ended{false};
  TaskThread task(
      [&] {
        while (!stop.closed()) stop.wait();
        ended = true;
      },
      [&] { stop.close(); });
  EXPECT_TRUE(task.running());
  task.stop();
  // This is read right after stop, so stop has already joined the body.
  EXPECT_TRUE(ended);
  EXPECT_FALSE(task.running());
  task.stop();  // a second stop does nothing
}

TEST(TaskThreadTest, AnOwnerThatGoesAwayStopsItsTask) {
  WakeNotice first_stop, second_stop;
  std::atomic<int> ended{0};
  auto body = [&](WakeNotice& n) {
    return [&] {
      n.wait();
      ++ended;
    };
  };
  {
    TaskThread task(body(first_stop), [&] { first_stop.close(); });
    // Move assignment stops the first task, running its stop function and joining it, before
    // taking the second; the scope's end then stops the second.
    task = TaskThread(body(second_stop), [&] { second_stop.close(); });  // the first is stopped here
    EXPECT_EQ(ended.load(), 1);
  }
  EXPECT_EQ(ended.load(), 2);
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
  // If the pool ran tasks one after another, the joins of second and third would wait forever
  // behind this one.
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
