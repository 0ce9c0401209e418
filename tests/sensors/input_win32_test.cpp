// The low-level hooks with real injected input (SendInput).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sensors/input.h"
#include "sensors/input_steps.h"

// Last: windows.h defines macros that GoogleTest's headers do not expect.
#include <windows.h>
#include <tlhelp32.h>

namespace velmora::sensors::input {
namespace {

using steps::wait_for;

INPUT key(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

INPUT mouse(DWORD flags, DWORD data = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.mouseData = data;
  return in;
}

void send(std::vector<INPUT> inputs) {
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

std::size_t own_threads() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  std::size_t n = 0;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  }
  CloseHandle(snap);
  return n;
}

class Win32InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    counter = std::make_unique<HookInputCounter>(platform_hooks_installer(), counts);
    auto started = counter->start();
    ASSERT_TRUE(started) << started.error().message;
  }

  std::shared_ptr<InputCounts> counts = std::make_shared<InputCounts>();
  std::unique_ptr<HookInputCounter> counter;
};

TEST_F(Win32InputTest, CountsKeyAndButtonReleasesOnly) {
  EXPECT_TRUE(counter->is_active());
  send({key('A', false), key('A', true)});
  ASSERT_TRUE(wait_for(*counts, 1, 0));
  send({mouse(MOUSEEVENTF_LEFTDOWN), mouse(MOUSEEVENTF_LEFTUP), mouse(MOUSEEVENTF_LEFTDOWN),
        mouse(MOUSEEVENTF_LEFTUP)});
  ASSERT_TRUE(wait_for(*counts, 1, 2));
  // Wheel, side buttons and a move, then one right click as the marker.
  send({mouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA), mouse(MOUSEEVENTF_HWHEEL, WHEEL_DELTA),
        mouse(MOUSEEVENTF_XDOWN, XBUTTON1), mouse(MOUSEEVENTF_XUP, XBUTTON1), mouse(MOUSEEVENTF_MOVE),
        mouse(MOUSEEVENTF_RIGHTDOWN), mouse(MOUSEEVENTF_RIGHTUP)});
  ASSERT_TRUE(wait_for(*counts, 1, 3));
  // A held key repeats its press but is released once; Alt counts like any key.
  send({key('B', false), key('B', false), key('B', false), key('B', true), key(VK_MENU, false), key(VK_MENU, true),
        mouse(MOUSEEVENTF_MIDDLEDOWN), mouse(MOUSEEVENTF_MIDDLEUP)});
  ASSERT_TRUE(wait_for(*counts, 3, 4));
  EXPECT_EQ(counter->take(), (TakenCounts{3, 4}));
  EXPECT_EQ(counter->take(), (TakenCounts{0, 0}));
}

TEST_F(Win32InputTest, SecondCounterIsRefusedWhileTheFirstRuns) {
  steps::second_counter_is_refused_while_the_first_runs(*counter);
}

TEST_F(Win32InputTest, StoppedCounterCountsNothing) {
  steps::stopped_counter_counts_nothing(
      *counter, [] { send({key('A', false), key('A', true), mouse(MOUSEEVENTF_LEFTDOWN), mouse(MOUSEEVENTF_LEFTUP)}); },
      [] { send({key('C', false), key('C', true)}); });
}

TEST_F(Win32InputTest, StartStopCyclesLeaveNoThread) {
  counter->stop();
  auto before = own_threads();
  steps::start_stop_cycles(*counter);
  EXPECT_EQ(own_threads(), before);
}

}  // namespace
}  // namespace velmora::sensors::input
