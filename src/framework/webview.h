#pragma once
// What the main window's web view serves and whom it lets call: pages from
// an asset source on the app's own scheme, calls through the page script.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/ipc.h"
#include "util/result.h"

namespace velmora::framework {

// The app's own origin; every page of the app is served under it.
inline constexpr std::string_view kAppScheme = "velmora";
inline constexpr std::string_view kAppOrigin = "velmora://localhost";

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Resolves the path of a request on the app's origin ("/", "/main.js").
using AssetSource = std::function<AssetResponse(std::string_view path)>;

// The rejection's JSON text when the caller may not make this call, else nothing.
using PermissionCheck = std::function<std::optional<std::string>(std::string_view name, const Caller& caller)>;

// "scheme://host[:port]" of an absolute URL; empty when it has none.
std::string origin_of(std::string_view url);

// What the web view answers for a request of `url`, on every platform: the
// app's origin from the source, any other address not found.
AssetResponse answer_asset_request(const AssetSource& assets, std::string_view url);

// A call as the page script posts it: {"id", "cmd", "args"}.
struct PageCall {
  std::string cmd;
  std::string args_json;  // any JSON value, keys in the page's order; "{}" when none
  std::optional<std::int64_t> id;  // the page's number for the call
};
util::Result<PageCall, std::string> parse_page_call(std::string_view text);

class EventListeners;

// Where the page's calls go: the framework's event calls to the view's
// listeners, after the permission check; every other call to `invoke`.
struct PageRoute {
  const PermissionCheck& permit;
  EventListeners& listeners;
  const InvokeHandler& invoke;
};

// One call as the page posted it, the same on every platform. `reply_for`
// makes the call's responder from its id (none when the text has none).
void handle_page_call(std::string_view text, Caller caller, const PageRoute& route,
                      const std::function<Responder(std::optional<std::int64_t> id)>& reply_for);

// The text the page script parses into the call's outcome.
std::string reply_text(const InvokeReply& reply);

// The text delivering one event to one listener of the page.
std::string event_text(std::int64_t handler, std::string_view event, std::int64_t event_id,
                       std::string_view payload_json);

}  // namespace velmora::framework
