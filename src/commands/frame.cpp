#include "commands/frame.h"
#include "util/json.h"

#include <fmt/format.h>

namespace velmora::commands {
namespace {

// Text that came from outside may not be valid UTF-8; the answer must stay JSON.
std::string dump(const util::ordered_json& value) {
  return value.dump(-1, ' ', false, util::ordered_json::error_handler_t::replace);
}

}  // namespace

error::BridgeError argument_error(std::string_view name, const std::optional<std::string>& decode_message) {
  if (!decode_message) {
    return error::BridgeError::from_string(error::ErrorCode::InvalidArgument, fmt::format("`{}` is required", name));
  }
  return error::BridgeError::from_string(error::ErrorCode::InvalidArgument,
                                         fmt::format("`{}`: {}", name, error::clean_decode_message(*decode_message)));
}

framework::InvokeReply framework_rejection(std::string_view text) {
  return {false, dump(util::ordered_json(std::string(text)))};
}

framework::InvokeReply answer(const error::BridgeResult<util::ordered_json>& outcome) {
  if (outcome) return {true, dump(outcome.value())};
  return {false, dump(outcome.error().serialize())};
}

std::optional<framework::InvokeReply> run_command(const Command& command, const Context& context,
                                                  std::string_view args_json) {
  try {
    util::json args;
    // A command without named arguments never looks at what was sent.
    // Nothing sent at all counts as no object: every argument absent.
    if (!command.first_key.empty() && args_json.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      args = util::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
      if (args.is_discarded()) {
        return framework_rejection(
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command.name,
                        command.first_key));
      }
    }
    auto body = command.prepare(args);
    if (!body) return answer(util::Err{std::move(body).error()});
    auto outcome = body.value()(context);
    if (!outcome) return std::nullopt;
    return answer(*outcome);
  } catch (...) {
    // Whatever the body left half done stays; the call still gets its one answer.
    return answer(util::Err{error::BridgeError::make(command.lost_code, command.lost_message)});
  }
}

namespace detail {

const util::json* argument(const util::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace detail

}  // namespace velmora::commands
