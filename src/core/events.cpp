/*
 * Turns each UI event into its name and JSON payload. The four event types declared with the
 * events get payloads built here; every other alternative falls to the template, which calls that
 * record's own to_json. serialize_ui_event sorts the keys with util::sorted and returns any thrown
 * exception as error text.
 */
#include "core/events.h"
#include "util/json.h"

namespace velmora::core {
namespace {

util::ordered_json payload(const AuthTokenNeeded& e) {
  return util::ordered_json{{"reason", std::string(auth_token_reason_text(e.reason))}};
}
util::ordered_json payload(const TrayAction& e) {
  return util::ordered_json{{"action", std::string(tray_action_text(e.action))}};
}
util::ordered_json payload(const SecondInstance& e) {
  util::ordered_json out = util::ordered_json::object();
  out["args"] = e.args;
  return out;
}
util::ordered_json payload(const UpdateProgress& e) {
  util::ordered_json out = util::ordered_json::object();
  out["downloadedBytes"] = e.downloaded_bytes;
  // An unknown total is sent as null rather than left out.
  out["totalBytes"] = e.total_bytes ? util::ordered_json(*e.total_bytes) : util::ordered_json(nullptr);
  out["phase"] = std::string(update_phase_text(e.phase));
  return out;
}
// Less specialised than the overloads above, so it is chosen only for records without one.
template <class T>
util::ordered_json payload(const T& record) {
  return to_json(record);
}

}  // namespace

// .at throws std::out_of_range, rather than reading past the end, for a variant index with no
// name.
std::string_view event_name(const UiEvent& event) { return kEventNames.at(event.index()); }

std::string_view auth_token_reason_text(AuthTokenReason reason) {
  // Indexed by the enum's value, so these texts follow the enum's order; .at throws for a value
  // outside it.
  static constexpr std::array<std::string_view, 3> texts = {"missing", "expiring", "rejected"};
  return texts.at(static_cast<std::size_t>(reason));
}

std::string_view tray_action_text(TrayActionKind action) {
  static constexpr std::array<std::string_view, 6> texts = {"start",    "stop",          "change-task",
                                                            "settings", "check-updates", "sign-out"};
  return texts.at(static_cast<std::size_t>(action));
}

std::string_view update_phase_text(UpdatePhase phase) {
  static constexpr std::array<std::string_view, 3> texts = {"downloading", "verifying", "installing"};
  return texts.at(static_cast<std::size_t>(phase));
}

util::Result<util::json, std::string> serialize_ui_event(const UiEvent& event) {
  try {
    return std::visit([](const auto& data) { return util::sorted(payload(data)); }, event);
  } catch (const std::exception& e) {
    return util::Err{std::string(e.what())};
  }
}

}  // namespace velmora::core
