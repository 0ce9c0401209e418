/*
 * A quit host for tests: it hands out whichever core the test set, possibly null, and records exit
 * codes under the mutex so that calls from several threads stay ordered.
 */
#pragma once
// A quit host that records what quitting asked of the framework.
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "shell/quit.h"

namespace velmora::fakes {

class FakeQuitHost : public shell::QuitHost {
 public:
  std::shared_ptr<core::Core> core_to_prepare() override { return core; }
  bool request_exit(int code) override {
    // Throws before recording, so a failed request leaves exits unchanged.
    if (throw_on_exit) throw std::runtime_error("the loop is gone");
    std::lock_guard lock(mutex);
    exits.push_back(code);
    return true;
  }
  void exit_now(int code) override {
    std::lock_guard lock(mutex);
    exits_now.push_back(code);
  }

  std::shared_ptr<core::Core> core;
  bool throw_on_exit = false;
  std::mutex mutex;
  std::vector<int> exits, exits_now;
};

}  // namespace velmora::fakes
