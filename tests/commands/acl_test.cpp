// Who may call: the grants of the main window's own page, checked before
// anything of the call is read.
#include <gtest/gtest.h>

#include <set>

#include "commands/command_fixture.h"
#include "commands/table.h"
#include "util/json.h"

namespace velmora::commands::testing {
namespace {

std::string refused(const std::string& name) { return "err \"Command " + name + " not allowed by ACL\""; }

TEST(AclTest, GrantsAreTheCommandsAndTheEventCommandsExactly) {
  std::set<std::string> granted;
  for (const auto& g : acl::kGrants) {
    EXPECT_EQ(g.window, "main");
    EXPECT_TRUE(granted.insert(std::string(g.command)).second) << g.command;
  }
  std::set<std::string> expected = {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                    "plugin:event|unlisten"};
  for (const auto& c : command_table()) expected.insert(std::string(c.name));
  EXPECT_EQ(command_table().size(), 25u);
  EXPECT_EQ(granted, expected);
}

TEST(AclTest, OnlyTheMainWindowOfTheAppsOwnPageMayCall) {
  struct Case {
    const char* name;
    framework::Caller caller;
    bool allowed;
  };
  const std::string app(acl::kAppOrigin);
  const std::vector<Case> cases = {
      {"session_load", {"main", app}, true},
      {"plugin:event|listen", {"main", app}, true},
      {"plugin:event|emit_to", {"main", app}, true},
      {"session_load", {"settings", app}, false},
      {"session_load", {"Main", app}, false},
      {"session_load", {"main ", app}, false},
      {"session_load", {"", app}, false},
      {"session_load", {"main", "http://127.0.0.1:8000"}, false},
      {"session_load", {"main", "https://velmora.example"}, false},
      {"session_load", {"main", "velmora://localhost.evil.example"}, false},
      {"session_load", {"main", "velmora://localhost:8080"}, false},
      {"session_load", {"main", "VELMORA://LOCALHOST"}, false},
      {"session_load", {"main", "null"}, false},
      {"session_load", {"main", ""}, false},
      {"plugin:event|listen", {"main", "http://127.0.0.1:8000"}, false},
      {"Session_load", {"main", app}, false},
      {"session_load ", {"main", app}, false},
      {" session_load", {"main", app}, false},
      {"plugin:autostart|enable", {"main", app}, false},
      {"plugin:updater|check", {"main", app}, false},
      {"plugin:notification|notify", {"main", app}, false},
      {"plugin:window|close", {"main", app}, false},
      {"plugin:webview|create_webview_window", {"main", app}, false},
      {"plugin:event|other", {"main", app}, false},
      {"nothing_at_all", {"main", app}, false},
      {"", {"main", app}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(acl::allowed(c.name, c.caller), c.allowed) << c.name << " " << c.caller.window_label << " " << c.caller.origin;
  EXPECT_FALSE(acl::allowed(std::string("session_load\0", 13), {"main", app}));
}

TEST(AclTest, DispatcherRefusesBeforeLookingAtNameArgumentsOrCore) {
  CommandFixture fx;
  fx.managed = nullptr;  // not even set up: the refusal still comes first
  const framework::Caller foreign{"main", "http://127.0.0.1:8000"};
  const framework::Caller popup{"popup", std::string(acl::kAppOrigin)};
  for (const auto& c : command_table()) {
    const std::string name(c.name);
    EXPECT_EQ(fx.call(name, "{not json", foreign), refused(name));
    EXPECT_EQ(fx.call(name, "{}", popup), refused(name));
  }
  EXPECT_EQ(fx.call("plugin:event|listen", "{}", foreign), refused("plugin:event|listen"));
  EXPECT_TRUE(fx.credentials->reads == 0 && fx.f.events->names().empty());
}

TEST(AclTest, UngrantedNamesAreRefusedAndGrantedNamesWithoutHandlerAreNotFound) {
  CommandFixture fx;
  for (std::string name : {"Tracker_start", "tracker_start ", "TRACKER_SNAPSHOT", "plugin:updater|install",
                           "plugin:autostart|is_enabled", "plugin:event|Listen", "", "quit"}) {
    EXPECT_EQ(fx.call(name), refused(name));
  }
  // The framework's event feature handles these before the dispatcher sees them.
  for (std::string name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"}) {
    EXPECT_EQ(fx.call(name), "err \"Command " + name + " not found\"");
  }
  // A name that needs escaping stays one JSON string.
  EXPECT_EQ(fx.call("a\"b\\c\n"), R"(err "Command a\"b\\c\n not allowed by ACL")");
}

}  // namespace
}  // namespace velmora::commands::testing
