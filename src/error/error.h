#pragma once
// The one error of every operation the web application can reach.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "util/json_fwd.h"
#include "util/result.h"

namespace velmora::error {

enum class ErrorCode : std::uint8_t {
  NotSignedIn,
  AlreadyTracking,
  PermissionDenied,
  UpdateRequired,
  ConsentRequired,
  InvalidArgument,
  KeychainUnavailable,
  NotFound,
  Unsupported,
  UrlNotAllowed,
  UpdateFailed,
  Internal,
};

// The code's text outside the program: NOT_SIGNED_IN, INTERNAL, ...
std::string_view wire_name(ErrorCode code);

class BridgeError {
 public:
  static constexpr std::size_t kMaxMessageChars = 300;

  // Both cut the message to its first 300 characters.
  static BridgeError make(ErrorCode code, std::string_view message);
  static BridgeError from_string(ErrorCode code, std::string message);

  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }

  // {"code": wire name, "message": text}, in that order.
  util::ordered_json serialize() const;
  // "{code}: {message}"
  std::string display() const;
  // BridgeError { code: ..., message: "..." }
  std::string debug() const;

  bool operator==(const BridgeError&) const = default;

 private:
  BridgeError(ErrorCode code, std::string message);
  ErrorCode code_;
  std::string message_;
};

std::ostream& operator<<(std::ostream& out, const BridgeError& e);

template <class T>
using BridgeResult = util::Result<T, BridgeError>;

inline util::Err<BridgeError> fail(ErrorCode code, std::string_view message) {
  return util::Err{BridgeError::make(code, message)};
}

// Drops the received value that a JSON decoder quotes in its message.
std::string clean_decode_message(std::string_view message);

}  // namespace velmora::error
