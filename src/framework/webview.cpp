#include "framework/webview.h"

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

util::Result<PageCall, std::string> parse_page_call(std::string_view text) {
  auto parsed = util::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return util::Err{std::string("a call must be a JSON object")};
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return util::Err{std::string("a call needs a command name")};
  auto args = parsed.find("args");
  PageCall call{cmd->get<std::string>(), "{}"};
  if (args != parsed.end() && !args->is_null()) call.args_json = args->dump();
  return call;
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
