#include "commands/dispatcher.h"

#include <atomic>

#include <fmt/format.h>

#include "commands/acl.h"
#include "commands/table.h"
#include "util/json.h"

namespace velmora::commands {
namespace {

// One call's answer channel: the first answer goes through, later ones are
// dropped, and a call dropped unanswered still gets "command failed".
class Call {
 public:
  explicit Call(framework::Responder reply) : reply_(std::move(reply)) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    if (!done_.load()) answer(answer_of_lost());
  }

  void answer(framework::InvokeReply reply) {
    if (done_.exchange(true)) return;
    auto responder = std::move(reply_);
    try {
      if (responder) responder(std::move(reply));
    } catch (...) {
      // The framework's own failure to deliver; nothing is left to tell.
    }
  }

  // The process is ending: the call is let go without an answer.
  void release() {
    if (!done_.exchange(true)) reply_ = nullptr;
  }

 private:
  static framework::InvokeReply answer_of_lost() {
    return commands::answer(util::Err{error::BridgeError::make(error::ErrorCode::Internal, "command failed")});
  }

  framework::Responder reply_;
  std::atomic<bool> done_{false};
};

void dispatch(const std::shared_ptr<const Dispatcher::Services>& services, std::string name, std::string args_json,
              const framework::Caller& caller, const std::shared_ptr<Call>& call) {
  // Before anything of the call is read: a page that may not call gets the
  // same answer for every name, known or not.
  if (!acl::allowed(name, caller)) return call->answer(framework_rejection(acl::refusal_text(name)));
  const Command* command = find_command(name);
  if (!command) return call->answer(framework_rejection(fmt::format("Command {} not found", name)));

  Context context{nullptr, services->app, services->quit, services->updates};
  if (command->takes_core) {
    context.core = services->core ? services->core() : nullptr;
    if (!context.core) {
      return call->answer(framework_rejection(fmt::format(
          "state not managed for field `core` on command `{}`. You must call `.manage()` before using this command",
          name)));
    }
  }

  auto& pool = services->pool ? *services->pool : util::blocking_pool();
  pool.post([command, context = std::move(context), args = std::move(args_json), call] {
    auto reply = run_command(*command, context, args);
    if (reply) {
      call->answer(std::move(*reply));
    } else {
      call->release();
    }
  });
}

}  // namespace

Dispatcher::Dispatcher(Services services) : services_(std::make_shared<const Services>(std::move(services))) {}

void Dispatcher::invoke(std::string name, std::string args_json, framework::Caller caller,
                        framework::Responder reply) const {
  auto call = std::make_shared<Call>(std::move(reply));
  try {
    dispatch(services_, std::move(name), std::move(args_json), caller, call);
  } catch (...) {
    call->answer(answer(util::Err{error::BridgeError::make(error::ErrorCode::Internal, "command failed")}));
  }
}

framework::InvokeHandler Dispatcher::handler() const {
  return [self = *this](std::string name, std::string args_json, framework::Caller caller,
                        framework::Responder reply) {
    self.invoke(std::move(name), std::move(args_json), std::move(caller), std::move(reply));
  };
}

}  // namespace velmora::commands
