/*
 * A scripted start-on-login control for tests. Each of its three setters appends its argument to
 * its own call list before deciding, so refused calls are recorded too. refuse_set makes
 * set_enabled fail and leaves enabled unchanged, and refuse_hooks makes both change hooks fail.
 * is_enabled simply reports the enabled field.
 */
#pragma once
// A start-on-login control that records its calls and can refuse them.
#include <optional>
#include <vector>

#include "state/autostart.h"

namespace velmora::fakes {

class FakeAutostart : public state::preferences::AutostartControl {
 public:
  error::BridgeResult<void> set_enabled(bool value) override {
    set_calls.push_back(value);
    if (refuse_set) return error::fail(error::ErrorCode::Internal, "could not change start on login");
    enabled = value;
    return {};
  }
  std::optional<bool> is_enabled() override { return enabled; }
  error::BridgeResult<void> minimize_to_tray_changed(bool value) override {
    minimize_calls.push_back(value);
    if (refuse_hooks) return error::fail(error::ErrorCode::Internal, "hook");
    return {};
  }
  error::BridgeResult<void> hide_capture_notifications_changed(bool value) override {
    hide_calls.push_back(value);
    if (refuse_hooks) return error::fail(error::ErrorCode::Internal, "hook");
    return {};
  }

  // Set to nullopt to report that the state is unknown.
  std::optional<bool> enabled = false;
  bool refuse_set = false;
  bool refuse_hooks = false;
  std::vector<bool> set_calls, minimize_calls, hide_calls;
};

}  // namespace velmora::fakes
