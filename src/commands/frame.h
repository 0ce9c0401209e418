#pragma once
// The frame every command runs in: its named arguments taken from the call's
// object and decoded in table order, its body, and the answer as JSON text.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "error/error.h"
#include "framework/ipc.h"
#include "util/decode.h"
#include "util/json.h"

namespace velmora::core {
class Core;
}
namespace velmora::framework {
class AppHandle;
}
namespace velmora::shell {
class QuitHost;
class UpdateService;
}

namespace velmora::commands {

// What a body reaches besides its arguments.
struct Context {
  std::shared_ptr<core::Core> core;  // null for the commands that take no "core"
  std::shared_ptr<framework::AppHandle> app;
  std::shared_ptr<shell::QuitHost> quit;
  std::shared_ptr<shell::UpdateService> updates;  // null until the updater is wired
};

// A body's result; none leaves the call unanswered (the process is ending).
using Outcome = std::optional<error::BridgeResult<util::ordered_json>>;
using BoundBody = std::function<Outcome(const Context&)>;

// INVALID_ARGUMENT for one argument: "`{}` is required" when absent, else
// "`{}`: {}" with the decoder's message shortened.
error::BridgeError argument_error(std::string_view name, const std::optional<std::string>& decode_message);

// One named argument: its key and the decoder of its type.
template <class Decode>
struct Arg {
  std::string_view key;
  Decode decode;  // const json& -> util::decode::Decoded<T>
};

template <class Decode>
constexpr Arg<Decode> arg(std::string_view key, Decode decode) {
  return {key, decode};
}

struct Command {
  std::string_view name;
  bool takes_core = true;
  std::string_view first_key;  // "" when the command has no named arguments
  // The answer when the body ends by an exception.
  error::ErrorCode lost_code = error::ErrorCode::Internal;
  std::string_view lost_message = "command failed";
  // The arguments object (anything else counts as all absent) decoded into
  // the body ready to run, or the first failing argument's error.
  std::function<util::Result<BoundBody, error::BridgeError>(const util::json&)> prepare;
};

// A rejection the framework makes by itself: a JSON string, not an error object.
framework::InvokeReply framework_rejection(std::string_view text);
framework::InvokeReply answer(const error::BridgeResult<util::ordered_json>& outcome);

// One call to its end on the calling thread. None when the body left it unanswered.
std::optional<framework::InvokeReply> run_command(const Command& command, const Context& context,
                                                  std::string_view args_json);

namespace detail {

// The argument's value; null counts as absent, and so does every key of a non-object.
const util::json* argument(const util::json& args, std::string_view key);

template <std::size_t I, class Values, class Decode>
bool decode_into(Values& values, const Arg<Decode>& a, const util::json& args,
                 std::optional<error::BridgeError>& failed) {
  const util::json* value = argument(args, a.key);
  if (!value) {
    failed = argument_error(a.key, std::nullopt);
    return false;
  }
  auto got = a.decode(*value);
  if (!got) {
    failed = argument_error(a.key, got.error().message);
    return false;
  }
  std::get<I>(values).emplace(std::move(got).value());
  return true;
}

template <class Body, class... Decodes, std::size_t... I>
util::Result<BoundBody, error::BridgeError> bind(const Body& body, const util::json& args, std::index_sequence<I...>,
                                                 const Arg<Decodes>&... as) {
  std::tuple<std::optional<util::decode::read_type<Decodes>>...> values;
  std::optional<error::BridgeError> failed;
  // && stops at the first argument that fails: later ones are not looked at.
  (void)(decode_into<I>(values, as, args, failed) && ...);
  if (failed) return util::Err{std::move(*failed)};
  return BoundBody([body, values = std::move(values)](const Context& context) -> Outcome {
    return body(context, *std::get<I>(values)...);
  });
}

}  // namespace detail

// A command whose body is called as body(context, decoded arguments...).
template <class Body, class... Decodes>
Command make_command(std::string_view name, Body body, Arg<Decodes>... args) {
  Command c;
  c.name = name;
  if constexpr (sizeof...(Decodes) > 0) c.first_key = std::get<0>(std::forward_as_tuple(args...)).key;
  c.prepare = [body, args...](const util::json& object) {
    return detail::bind(body, object, std::index_sequence_for<Decodes...>{}, args...);
  };
  return c;
}

}  // namespace velmora::commands
