#pragma once
// The foreground window and the time since the last user input.
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::sensors::window {

struct ForegroundWindow {
  std::string title;
  std::string app_name;
};

class WindowSource {
 public:
  virtual ~WindowSource() = default;
  virtual std::optional<ForegroundWindow> foreground_window() = 0;
};

class IdleSource {
 public:
  virtual ~IdleSource() = default;
  virtual std::optional<std::uint32_t> idle_seconds() = 0;
};

}  // namespace velmora::sensors::window
