#pragma once
// The foreground window and the time since the last user input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::sensors::window {

inline constexpr std::size_t kTitleChars = 1000;
inline constexpr std::size_t kAppNameChars = 200;

// At least one of the two is non-empty.
struct ForegroundWindow {
  std::string title;     // cleaned, at most 1000 characters
  std::string app_name;  // the program's file name without ".exe", cleaned, at most 200 characters

  bool operator==(const ForegroundWindow&) const = default;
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

// Control characters become spaces, then trimmed and cut to n characters.
// Bytes that are not UTF-8 become U+FFFD.
std::string sanitize_text(std::string_view text, std::size_t n);

// The file name after the last '\' or '/', without a trailing ".exe" (any
// case, not when the dot comes first), trimmed.
std::string app_name_from_path(std::string_view path);

// Title and application cleaned; none when both end up empty.
std::optional<ForegroundWindow> make_foreground_window(std::string_view title, std::string_view app_name);

// Whole seconds between two readings of a 32-bit millisecond tick counter that wraps.
std::uint32_t idle_seconds_between(std::uint32_t now_tick, std::uint32_t last_input_tick);

// The platform's sources, reading the system at each call. On X11 `display`
// names the X display (empty: $DISPLAY); Windows has one desktop and ignores it.
std::shared_ptr<WindowSource> make_system_window_source(std::string display = {});
std::shared_ptr<IdleSource> make_system_idle_source(std::string display = {});

}  // namespace velmora::sensors::window
