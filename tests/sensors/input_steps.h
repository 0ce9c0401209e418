#pragma once
// The counting cases that every input backend passes, as steps over the
// platform's own way of sending real input.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "sensors/input.h"

namespace velmora::sensors::input::steps {

// Real input reaches the hooks in order, so once a later event shows up
// every earlier one has been counted (or ignored).
inline bool wait_for(const InputCounts& counts, std::uint64_t keyboard, std::uint64_t mouse) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (counts.keyboard.load() >= keyboard && counts.mouse.load() >= mouse) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// While `running` holds the hooks a second counter is refused; once it
// stops, the slot is free again.
inline void second_counter_is_refused_while_the_first_runs(HookInputCounter& running) {
  HookInputCounter second(platform_hooks_installer(), std::make_shared<InputCounts>());
  auto started = second.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), InputError::failed("input hooks are already installed"));
  EXPECT_FALSE(second.is_active());

  running.stop();
  ASSERT_TRUE(second.start());  // the first one gave the slot back
  second.stop();
}

// Input while `counter` is stopped is counted nowhere: a fresh counter
// started afterwards sees only the key that follows it.
inline void stopped_counter_counts_nothing(HookInputCounter& counter, const std::function<void()>& key_and_click,
                                           const std::function<void()>& one_key) {
  counter.stop();
  EXPECT_FALSE(counter.is_active());
  key_and_click();
  auto marker_counts = std::make_shared<InputCounts>();
  HookInputCounter marker(platform_hooks_installer(), marker_counts);
  ASSERT_TRUE(marker.start());
  one_key();
  ASSERT_TRUE(wait_for(*marker_counts, 1, 0));
  EXPECT_EQ(marker.take(), (TakenCounts{1, 0}));
  EXPECT_EQ(counter.take(), (TakenCounts{0, 0}));
}

// Many starts and stops; `after_start` looks at the running hooks (the
// thread count) on the first round.
inline void start_stop_cycles(HookInputCounter& counter, const std::function<void()>& after_first_start = {}) {
  counter.stop();
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(counter.start()) << i;
    ASSERT_TRUE(counter.is_active());
    if (i == 0 && after_first_start) after_first_start();
    counter.stop();
    ASSERT_FALSE(counter.is_active());
  }
}

}  // namespace velmora::sensors::input::steps
