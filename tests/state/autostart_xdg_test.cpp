#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "harness/temp_dir.h"
#include "state/autostart.h"
#include "util/fs.h"

namespace velmora::state::preferences {
namespace {

namespace fs = std::filesystem;

class XdgAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    old_config = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  void TearDown() override {
    if (old_config) {
      setenv("XDG_CONFIG_HOME", old_config->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  fs::path entry() const { return config / "autostart" / "Velmora.desktop"; }

  fakes::TempDir temp{"velmora-xdg-config-"};
  fs::path config = temp / "config";  // made by the code under test
  std::optional<std::string> old_config;
};

TEST_F(XdgAutostart, EnableWritesTheEntryAndDisableRemovesIt) {
  auto manager = platform_autostart("Velmora", "/opt/my apps/velmora");
  EXPECT_EQ(*manager->is_enabled(), false);
  ASSERT_TRUE(manager->enable().ok());
  const auto text = util::read_file(entry());
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text->find("\nName=Velmora\n"), std::string::npos);
  EXPECT_NE(text->find("\nExec=\"/opt/my apps/velmora\"\n"), std::string::npos);
  EXPECT_EQ(*manager->is_enabled(), true);
  ASSERT_TRUE(manager->enable().ok());  // again: same entry

  ASSERT_TRUE(manager->disable().ok());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(*manager->is_enabled(), false);
  EXPECT_TRUE(manager->disable().ok());
}

TEST_F(XdgAutostart, AnEntryTheUserTurnedOffCountsAsDisabled) {
  fs::create_directories(entry().parent_path());
  ASSERT_TRUE(util::write_file_atomic(entry(), "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n").ok());
  EXPECT_EQ(*platform_autostart("Velmora", "/x")->is_enabled(), false);
}

TEST_F(XdgAutostart, FailsWhenTheFolderCannotBeMade) {
  fs::create_directories(config);
  ASSERT_TRUE(util::write_file_atomic(config / "autostart", "a file, not a folder").ok());
  auto manager = platform_autostart("Velmora", "/x");
  auto enabled = manager->enable();
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(manager->is_enabled().value(), false);
}

}  // namespace
}  // namespace velmora::state::preferences
