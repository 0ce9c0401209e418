#pragma once
// Who may call which command: the grants of the main window's own page. The
// only thing between a web page and the kept session, so every call is
// checked against it before anything of the call is read.
#include <array>
#include <string>
#include <string_view>

#include "framework/ipc.h"

namespace velmora::commands::acl {

// The embedded app's origin, as the framework reports the calling page's.
inline constexpr std::string_view kAppOrigin = "velmora://localhost";

struct Grant {
  std::string_view command;
  std::string_view window;  // the window label, matched exactly
};

// The 25 commands of the program and the event commands, for window "main"
// and pages served from the app's own assets only.
inline constexpr std::array<Grant, 29> kGrants = {{
    {"app_info", "main"},
    {"app_quit", "main"},
    {"auth_clear", "main"},
    {"auth_set", "main"},
    {"capture_image", "main"},
    {"captures_recent", "main"},
    {"network_status", "main"},
    {"open_external", "main"},
    {"permissions_get", "main"},
    {"permissions_open_settings", "main"},
    {"permissions_request", "main"},
    {"plugin:event|emit", "main"},
    {"plugin:event|emit_to", "main"},
    {"plugin:event|listen", "main"},
    {"plugin:event|unlisten", "main"},
    {"preferences_get", "main"},
    {"preferences_update", "main"},
    {"queue_status", "main"},
    {"session_clear", "main"},
    {"session_load", "main"},
    {"session_save", "main"},
    {"tracker_snapshot", "main"},
    {"tracker_start", "main"},
    {"tracker_stop", "main"},
    {"tracker_update_settings", "main"},
    {"update_check", "main"},
    {"update_install", "main"},
    {"window_hide", "main"},
    {"window_show", "main"},
}};

// True when a grant names this command, byte for byte, for this window and
// the caller's page is the app's own.
bool allowed(std::string_view command, const framework::Caller& caller);

// "Command {} not allowed by ACL"
std::string refusal_text(std::string_view command);

}  // namespace velmora::commands::acl
