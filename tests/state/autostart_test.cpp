#include "state/autostart.h"

#include <gtest/gtest.h>

#include "harness/capture_log.h"

namespace velmora::state::preferences {
namespace {

struct ScriptedManager : AutostartManager {
  util::Result<void, std::string> enable() override { return act(true); }
  util::Result<void, std::string> disable() override { return act(false); }
  util::Result<bool, std::string> is_enabled() override {
    if (broken) return util::Err{std::string("cannot tell")};
    return state;
  }
  util::Result<void, std::string> act(bool value) {
    if (broken) return util::Err{std::string("access denied")};
    state = value;
    return {};
  }
  bool state = false;
  bool broken = false;
};

TEST(AutostartPlugin, WithoutTheComponentIsUnavailableAndUnknown) {
  AutostartPlugin plugin([] { return std::shared_ptr<AutostartManager>(); });
  auto set = plugin.set_enabled(true);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), error::BridgeError::make(error::ErrorCode::Internal, "start on login is not available"));
  EXPECT_EQ(plugin.is_enabled(), std::nullopt);
}

TEST(AutostartPlugin, AsksTheManagerEveryTimeAndLogsARefusal) {
  auto manager = std::make_shared<ScriptedManager>();
  AutostartPlugin plugin([manager] { return manager; });
  ASSERT_TRUE(plugin.set_enabled(true).ok());
  EXPECT_EQ(plugin.is_enabled(), true);
  manager->state = false;  // changed outside the program
  EXPECT_EQ(plugin.is_enabled(), false);

  manager->broken = true;
  fakes::CaptureLog log;
  auto set = plugin.set_enabled(false);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), error::BridgeError::make(error::ErrorCode::Internal, "could not change start on login"));
  auto found = log.find("could not change start on login");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(fakes::CaptureLog::field(found[0], "error"), "access denied");
  EXPECT_EQ(fakes::CaptureLog::field(found[0], "enabled"), "false");
  EXPECT_EQ(plugin.is_enabled(), std::nullopt);
  EXPECT_EQ(log.records().size(), 1u);
}

TEST(DesktopExecValue, QuotesAndEscapesThePath) {
  EXPECT_EQ(desktop_exec_value("/opt/velmora/velmora"), "\"/opt/velmora/velmora\"");
  EXPECT_EQ(desktop_exec_value("/home/a b/v"), "\"/home/a b/v\"");
  EXPECT_EQ(desktop_exec_value("/x/$HOME`\"%d"), "\"/x/\\\\$HOME\\\\`\\\\\"%%d\"");
  EXPECT_EQ(desktop_exec_value("/a\\b"), "\"/a\\\\\\\\b\"");
}

}  // namespace
}  // namespace velmora::state::preferences
