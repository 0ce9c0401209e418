#include "framework/webview.h"

#include "framework/event_listeners.h"
#include "util/json.h"

namespace velmora::framework {

std::string origin_of(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  auto rest = url.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  return std::string(url.substr(0, colon + 3)) + std::string(authority);
}

AssetResponse answer_asset_request(const AssetSource& assets, std::string_view url) {
  if (!assets || origin_of(url) != kAppOrigin) return {404, "text/plain", {}, "not an address of the app"};
  // The path alone: query and fragment never choose an asset.
  auto path = url.substr(kAppOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  return assets(path.empty() ? std::string_view("/") : path);
}

util::Result<PageCall, std::string> parse_page_call(std::string_view text) {
  auto parsed = util::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return util::Err{std::string("a call must be a JSON object")};
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return util::Err{std::string("a call needs a command name")};
  auto args = parsed.find("args");
  PageCall call{cmd->get<std::string>(), "{}", std::nullopt};
  if (auto id = parsed.find("id"); id != parsed.end() && id->is_number_integer()) call.id = id->get<std::int64_t>();
  if (args != parsed.end() && !args->is_null()) call.args_json = args->dump();
  return call;
}

void handle_page_call(std::string_view text, Caller caller, const PageRoute& route,
                      const std::function<Responder(std::optional<std::int64_t> id)>& reply_for) {
  auto call = parse_page_call(text);
  if (!call) {
    reply_for(std::nullopt)({false, util::json(call.error()).dump()});
    return;
  }
  Responder respond = reply_for(call->id);
  if (EventListeners::handles(call->cmd)) {
    if (route.permit) {
      if (auto refused = route.permit(call->cmd, caller)) {
        respond({false, *refused});
        return;
      }
    }
    respond(route.listeners.answer(call->cmd, call->args_json));
    return;
  }
  if (!route.invoke) {
    respond({false, util::json("no command handler").dump()});
    return;
  }
  route.invoke(std::move(call->cmd), std::move(call->args_json), std::move(caller), std::move(respond));
}

std::string reply_text(const InvokeReply& reply) {
  return std::string(reply.ok ? "[true," : "[false,") + (reply.json.empty() ? "null" : reply.json) + "]";
}

std::string event_text(std::int64_t handler, std::string_view event, std::int64_t event_id,
                       std::string_view payload_json) {
  return "{\"handler\":" + std::to_string(handler) + ",\"message\":{\"event\":" + util::json(event).dump() +
         ",\"id\":" + std::to_string(event_id) + ",\"payload\":" +
         (payload_json.empty() ? std::string("null") : std::string(payload_json)) + "}}";
}

}  // namespace velmora::framework
