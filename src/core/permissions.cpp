#include "core/permissions.h"
#include "util/decode.h"
#include "util/json.h"

#include <array>

namespace velmora::core {

namespace decode = util::decode;
namespace {

template <std::size_t N, class E>
std::string_view word_of(const std::array<std::string_view, N>& words, E v) {
  return words.at(static_cast<std::size_t>(v));
}

bool set(const std::optional<std::string_view>& v) { return v && !v->empty(); }

}  // namespace

std::string_view wire_word(Platform v) { return word_of(std::array<std::string_view, 3>{"WINDOWS", "MACOS", "LINUX"}, v); }
std::string_view wire_word(DisplayServer v) { return word_of(std::array<std::string_view, 2>{"x11", "wayland"}, v); }
std::string_view wire_word(PermissionKind v) {
  return word_of(std::array<std::string_view, 3>{"screen-recording", "accessibility", "input-monitoring"}, v);
}
std::string_view wire_word(PermissionState v) {
  return word_of(std::array<std::string_view, 4>{"granted", "denied", "not-determined", "unsupported"}, v);
}
std::string_view wire_word(PlatformLimitation v) {
  return word_of(std::array<std::string_view, 3>{"input-counts", "active-window", "screenshot-portal"}, v);
}

util::ordered_json to_json(const PermissionsReport& r) {
  util::ordered_json out = util::ordered_json::object();
  out["platform"] = wire_word(r.platform);
  out["displayServer"] = r.display_server ? util::ordered_json(wire_word(*r.display_server)) : util::ordered_json(nullptr);
  out["items"] = util::ordered_json::array();
  for (const auto& item : r.items) {
    util::ordered_json entry = util::ordered_json::object();
    entry["kind"] = wire_word(item.kind);
    entry["state"] = wire_word(item.state);
    entry["required"] = item.required;
    out["items"].push_back(std::move(entry));
  }
  out["limitations"] = util::ordered_json::array();
  for (auto l : r.limitations) out["limitations"].push_back(wire_word(l));
  out["ready"] = r.ready;
  out["restartRequired"] = r.restart_required;
  return out;
}

PermissionsReport WindowsPermissions::status() { return PermissionsReport{Platform::Windows}; }

error::BridgeResult<PermissionsReport> WindowsPermissions::request(PermissionKind) {
  return error::fail(error::ErrorCode::Unsupported, kMacosOnly);
}

error::BridgeResult<void> WindowsPermissions::open_settings(PermissionKind) {
  return error::fail(error::ErrorCode::Unsupported, kMacosOnly);
}

std::optional<DisplayServer> display_server_of(const LinuxSession& s) {
  if (s.session_type == "wayland") return DisplayServer::Wayland;
  if (s.session_type == "x11") return DisplayServer::X11;
  if (set(s.wayland_display)) return DisplayServer::Wayland;
  if (set(s.display)) return DisplayServer::X11;
  return std::nullopt;
}

PermissionsReport linux_report(const LinuxSession& session) {
  PermissionsReport r{Platform::Linux, display_server_of(session)};
  if (r.display_server == DisplayServer::Wayland) {
    r.limitations = {PlatformLimitation::InputCounts, PlatformLimitation::ActiveWindow,
                     PlatformLimitation::ScreenshotPortal};
  }
  return r;
}

decode::Decoded<PermissionKind> decode_permission_kind(const util::json& value) {
  return decode::enumeration<PermissionKind>(value, {"screen-recording", "accessibility", "input-monitoring"});
}

}  // namespace velmora::core
