#include "error/error.h"

#include <array>

#include "util/text.h"
#include "util/json.h"

namespace velmora::error {

std::string_view wire_name(ErrorCode code) {
  static constexpr std::array<std::string_view, 12> names = {
      "NOT_SIGNED_IN",   "ALREADY_TRACKING",     "PERMISSION_DENIED", "UPDATE_REQUIRED",
      "CONSENT_REQUIRED", "INVALID_ARGUMENT",    "KEYCHAIN_UNAVAILABLE", "NOT_FOUND",
      "UNSUPPORTED",     "URL_NOT_ALLOWED",      "UPDATE_FAILED",     "INTERNAL",
  };
  return names.at(static_cast<std::size_t>(code));
}

BridgeError::BridgeError(ErrorCode code, std::string message)
    : code_(code), message_(util::truncate_chars(message, kMaxMessageChars)) {}

BridgeError BridgeError::make(ErrorCode code, std::string_view message) {
  return BridgeError(code, std::string(message));
}

BridgeError BridgeError::from_string(ErrorCode code, std::string message) {
  return BridgeError(code, std::move(message));
}

util::ordered_json BridgeError::serialize() const {
  util::ordered_json out = util::ordered_json::object();
  out["code"] = std::string(wire_name(code_));
  out["message"] = message_;
  return out;
}

std::string BridgeError::display() const {
  return std::string(wire_name(code_)) + ": " + message_;
}

std::string BridgeError::debug() const {
  return "BridgeError { code: " + std::string(wire_name(code_)) + ", message: " +
         util::json(message_).dump() + " }";
}

std::ostream& operator<<(std::ostream& out, const BridgeError& e) { return out << e.debug(); }

std::string clean_decode_message(std::string_view message) {
  static constexpr std::array<std::string_view, 4> prefixes = {
      "invalid type: ", "invalid value: ", "invalid length ", "unknown variant "};
  for (auto prefix : prefixes) {
    if (!message.starts_with(prefix)) continue;
    std::string_view head = prefix;
    while (!head.empty() && (head.back() == ' ' || head.back() == ':')) head.remove_suffix(1);
    auto rest = message.substr(prefix.size());
    // The last one: the value sent may itself hold the separator, our expected text never does.
    auto at = rest.rfind(", expected");
    if (at == std::string_view::npos) return std::string(head);
    return std::string(head) + std::string(rest.substr(at));
  }
  return std::string(message);
}

}  // namespace velmora::error
