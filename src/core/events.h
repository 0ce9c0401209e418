#pragma once
// The ten events the core sends to the web application, and the sink they go to.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/permissions.h"
#include "core/preferences.h"
#include "core/queue_records.h"
#include "core/snapshot.h"
#include "util/json_fwd.h"
#include "util/result.h"

namespace velmora::core {

enum class AuthTokenReason : std::uint8_t { Missing, Expiring, Rejected };
enum class TrayActionKind : std::uint8_t { Start, Stop, ChangeTask, Settings, CheckUpdates, SignOut };
enum class UpdatePhase : std::uint8_t { Downloading, Verifying, Installing };

struct AuthTokenNeeded {
  AuthTokenReason reason;
};
struct TrayAction {
  TrayActionKind action;
};
struct SecondInstance {
  std::vector<std::string> args;
};
struct UpdateProgress {
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  UpdatePhase phase = UpdatePhase::Downloading;
};

// One alternative per event, in the order of kEventNames.
using UiEvent = std::variant<TrackerSnapshot, QueueStatus, CaptureRecord, NetworkStatus,
                             AuthTokenNeeded, TrayAction, SecondInstance, PermissionsReport, UpdateProgress,
                             DesktopPreferences>;

inline constexpr std::array<std::string_view, 10> kEventNames = {
    "velmora://tracker-state", "velmora://queue",          "velmora://capture",
    "velmora://network",       "velmora://auth-token-needed", "velmora://tray-action",
    "velmora://second-instance", "velmora://permissions",  "velmora://update-progress",
    "velmora://preferences",
};

std::string_view event_name(const UiEvent& event);
std::string_view auth_token_reason_text(AuthTokenReason reason);
std::string_view tray_action_text(TrayActionKind action);
std::string_view update_phase_text(UpdatePhase phase);

// The event's payload: the record's JSON with every object's keys in byte order.
util::Result<util::json, std::string> serialize_ui_event(const UiEvent& event);

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Never fails towards the caller; safe from any thread.
  virtual void emit(UiEvent event) = 0;
};

}  // namespace velmora::core
