/*
 * Keeps one view's page-registered listeners and answers the four event calls on them. Listen
 * stores an event name, the page's handler number and a fresh id; unlisten drops a listener by id
 * and name; emit and emit_to hand the delivery text for each matching listener to the relay.
 * Successes carry JSON, and refusals carry a JSON string.
 */
#include "framework/event_listeners.h"

#include <algorithm>

#include "framework/webview.h"
#include "util/json.h"

namespace velmora::framework {
namespace {

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kEmit = "plugin:event|emit";
constexpr std::string_view kEmitTo = "plugin:event|emit_to";

InvokeReply refused(std::string_view message) { return {false, util::json(std::string(message)).dump()}; }

// A target is a window's label, or an object naming one ({"kind": "AnyLabel", "label": "main"}); {"kind": "Any"} is every window.
bool targets(const util::ordered_json& target, std::string_view label) {
  // A string names a label directly; in an object a "label" key decides alone, even beside a
  // "kind", and only kind "Any" without a label reaches every window.
  if (target.is_string()) return target.get<std::string>() == label;
  auto name = target.find("label");
  if (name != target.end()) return name->is_string() && name->get<std::string>() == label;
  auto kind = target.find("kind");
  return kind != target.end() && *kind == "Any";
}

}  // namespace

EventListeners::EventListeners(std::string window_label, Deliver deliver)
    : label_(std::move(window_label)), deliver_(std::move(deliver)) {}

bool EventListeners::handles(std::string_view cmd) {
  return cmd == kListen || cmd == kUnlisten || cmd == kEmit || cmd == kEmitTo;
}

InvokeReply EventListeners::answer(std::string_view cmd, std::string_view args_json) {
  // Ordered: an emitted payload reaches the listeners with the page's key order.
  auto args = util::ordered_json::parse(args_json, nullptr, false);
  // Parsing without exceptions turns bad JSON into a discarded value, made an empty object here,
  // which is then refused for lacking event.
  if (!args.is_object()) args = util::ordered_json::object();
  auto event = args.find("event");
  if (event == args.end() || !event->is_string()) return refused("`event` is required");
  if (cmd == kListen) {
    auto handler = args.find("handler");
    if (handler == args.end() || !handler->is_number_integer()) return refused("`handler` is required");
    listeners_.push_back({event->get<std::string>(), handler->get<std::int64_t>(), next_id_++});
    // The reply is the new id as a JSON number, the page's handle for unlisten.
    return {true, std::to_string(listeners_.back().id)};
  }
  if (cmd == kUnlisten) {
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_integer()) return refused("`eventId` is required");
    // Removes only a listener matching both id and event name; an unknown id still succeeds.
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id->get<std::int64_t>() && l.event == *event; });
    return {true, "null"};
  }
  if (cmd == kEmit || cmd == kEmitTo) {
    auto payload = args.find("payload");
    const std::string payload_json = payload == args.end() ? "null" : payload->dump();
    if (cmd == kEmit) {
      emit(event->get<std::string>(), payload_json);
      return {true, "null"};
    }
    auto target = args.find("target");
    if (target == args.end() || !(target->is_string() || target->is_object())) return refused("`target` is required");
    // An emit_to naming another window's label is accepted but delivers nothing here.
    if (targets(*target, label_)) emit(event->get<std::string>(), payload_json);
    return {true, "null"};
  }
  return refused("Command " + std::string(cmd) + " not found");
}

void EventListeners::emit(std::string_view event, std::string_view payload_json) {
  for (const auto& l : listeners_) {
    if (l.event == event) deliver_(event_text(l.handler, event, l.id, payload_json));
  }
}

// next_id_ keeps counting, so ids keep rising across documents.
void EventListeners::top_document_changed() { listeners_.clear(); }

}  // namespace velmora::framework
