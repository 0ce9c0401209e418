#include "framework/event_listeners.h"

#include <algorithm>

#include "framework/webview.h"
#include "util/json.h"

namespace velmora::framework {
namespace {

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";

InvokeReply refused(std::string_view message) { return {false, util::json(std::string(message)).dump()}; }

}  // namespace

EventListeners::EventListeners(std::string window_label, Deliver deliver)
    : label_(std::move(window_label)), deliver_(std::move(deliver)) {}

bool EventListeners::handles(std::string_view cmd) { return cmd == kListen || cmd == kUnlisten; }

InvokeReply EventListeners::answer(std::string_view cmd, std::string_view args_json) {
  auto args = util::json::parse(args_json, nullptr, false);
  if (!args.is_object()) args = util::json::object();
  auto event = args.find("event");
  if (event == args.end() || !event->is_string()) return refused("`event` is required");
  if (cmd == kListen) {
    auto handler = args.find("handler");
    if (handler == args.end() || !handler->is_number_integer()) return refused("`handler` is required");
    listeners_.push_back({event->get<std::string>(), handler->get<std::int64_t>(), next_id_++});
    return {true, std::to_string(listeners_.back().id)};
  }
  if (cmd == kUnlisten) {
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_integer()) return refused("`eventId` is required");
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id->get<std::int64_t>() && l.event == *event; });
    return {true, "null"};
  }
  return refused("Command " + std::string(cmd) + " not found");
}

void EventListeners::emit(std::string_view event, std::string_view payload_json) {
  for (const auto& l : listeners_) {
    if (l.event == event) deliver_(event_text(l.handler, event, l.id, payload_json));
  }
}

}  // namespace velmora::framework
