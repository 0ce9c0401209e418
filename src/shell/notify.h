#pragma once
// The desktop notification after each queued capture.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/engine.h"
#include "core/tracking.h"
#include "framework/app.h"
#include "core/queue_records.h"

namespace velmora::core {
class Core;
}

namespace velmora::shell::notify {

inline constexpr std::string_view kTitle = "Screenshot taken";
inline constexpr std::size_t kBodyChars = 120;

// "project · task", or the project alone when the task label is blank; cut to 120 characters.
std::string capture_body(const core::TrackingTarget& target);

// The desktop's notification service.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Hands the notification over without waiting for the server to show it. An
  // error found at once is the result; one the server reports later is logged
  // by the notifier with log_not_shown.
  virtual framework::Status show(const std::string& title, const std::string& body) = 0;
};

// The one record of a notification that could not be shown.
void log_not_shown(std::string_view error);

struct ToastState {
  std::weak_ptr<core::Core> core;
  std::shared_ptr<Notifier> notifier;
};

// Never fails the tick; nothing shown while hideCaptureNotifications is set.
void show_capture_toast(const ToastState& state, const core::CaptureRecord& record,
                        const core::TrackingTarget& target);

// Set-up's step: stores the notification as the engine's capture hook.
void install(core::Engine& engine, std::weak_ptr<core::Core> core, std::shared_ptr<Notifier> notifier);

}  // namespace velmora::shell::notify
