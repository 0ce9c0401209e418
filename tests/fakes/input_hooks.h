/*
 * A hooks installer that starts no threads. install records the counts pointer it was given, then
 * either fails with the scripted error or returns a FakeHooks that shares a FakeHooksState with
 * the installed list. A test flips running in that state to mimic hooks that stopped on their own,
 * and reads stops to see how often the counter stopped them.
 */
#pragma once
// A hooks installer without threads, for the input counter's state machine.
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "sensors/input.h"

namespace velmora::fakes {

struct FakeHooksState {
  std::atomic<bool> running{true};
  int stops = 0;
};

class FakeHooks : public sensors::input::InputHooks {
 public:
  explicit FakeHooks(std::shared_ptr<FakeHooksState> state) : state_(std::move(state)) {}
  bool is_running() const override { return state_->running; }
  void stop() override {
    ++state_->stops;
    state_->running = false;
  }

 private:
  std::shared_ptr<FakeHooksState> state_;
};

class FakeHooksInstaller : public sensors::input::HooksInstaller {
 public:
  util::Result<std::unique_ptr<sensors::input::InputHooks>, sensors::input::InputError> install(
      std::shared_ptr<sensors::input::InputCounts> counts) override {
    // Recorded before the error check, so failed installs show too.
    seen_counts.push_back(counts);
    if (error) return util::Err{*error};
    auto state = std::make_shared<FakeHooksState>();
    installed.push_back(state);
    return std::unique_ptr<sensors::input::InputHooks>(std::make_unique<FakeHooks>(state));
  }

  std::optional<sensors::input::InputError> error;
  std::vector<std::shared_ptr<FakeHooksState>> installed;  // one per successful install
  std::vector<std::shared_ptr<sensors::input::InputCounts>> seen_counts;
};

}  // namespace velmora::fakes
