#include "harness/temp_dir.h"
#include "state/app_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/capture_log.h"
#include "util/fs.h"
#include "util/unicode.h"
#include "util/json.h"

namespace velmora::state::app_info {
namespace {

namespace fs = std::filesystem;
using fakes::CaptureLog;

TEST(WindowsVersionText, FollowsTheRegistryValues) {
  struct Case {
    WindowsVersionValues values;
    const char* text;
  };
  const Case cases[] = {
      {{10, "22631", "23H2", std::nullopt}, "Windows 11 23H2"},
      {{10, "19045", std::nullopt, "2009"}, "Windows 10 2009"},
      {{10, "19045", std::nullopt, std::nullopt}, "Windows 10 (build 19045)"},
      {{std::nullopt, "22000", std::nullopt, std::nullopt}, "Windows 11 (build 22000)"},
      {{std::nullopt, "19045", std::nullopt, std::nullopt}, "Windows (build 19045)"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "Windows"},
      {{6, "22631", std::nullopt, std::nullopt}, "Windows 6 (build 22631)"},
      {{10, "not a number", " \t", std::nullopt}, "Windows 10"},
      {{10, "22631", "  24H2\n", std::nullopt}, "Windows 11 24H2"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_version_text(c.values), c.text);
}

TEST(LinuxVersionText, TakesPrettyName) {
  EXPECT_EQ(linux_version_text("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(linux_version_text("PRETTY_NAME=Arch\\ Linux"), "Arch Linux");
  EXPECT_EQ(linux_version_text("NAME=x\n"), "Linux");
  EXPECT_EQ(linux_version_text("PRETTY_NAME=\"\"\n"), "Linux");
}

TEST(NormalizeText, JoinsRunsOfSpaceAndControlsAndCuts) {
  EXPECT_EQ(normalize_text("  my\t\tdesk\r\n top \x01 pc\xC2\xA0 ", 120), "my desk top pc");
  EXPECT_EQ(normalize_text(std::string(200, 'h'), 120), std::string(120, 'h'));
  EXPECT_EQ(normalize_text("abc def", 4), "abc");
  EXPECT_EQ(normalize_text("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(normalize_text("\n\t ", 10), "");
}

TEST(IsPrereleaseChannel, OnlyBetaAndStaging) {
  EXPECT_TRUE(is_prerelease_channel("beta"));
  EXPECT_TRUE(is_prerelease_channel("staging"));
  EXPECT_FALSE(is_prerelease_channel("stable"));
  EXPECT_FALSE(is_prerelease_channel("Beta"));
  EXPECT_FALSE(is_prerelease_channel(""));
}

TEST(ApiOriginOverride, AcceptsOnlyABareHttpOriginInPrereleaseChannels) {
  struct Case {
    const char* channel;
    const char* value;
    const char* origin;   // nullptr: none
    const char* warning;  // nullptr: no record
  };
  const char* kNotOrigin = "VELMORA_API_URL is not an http(s) origin; ignored";
  const Case cases[] = {
      {"stable", "https://api.example:8443/", nullptr, nullptr},
      {"stable", "not a url", nullptr, nullptr},
      {"beta", "https://api.example:8443/", "https://api.example:8443", nullptr},
      {"beta", "  https://API.example:443  ", "https://api.example", nullptr},
      {"staging", "http://localhost:3000", "http://localhost:3000", nullptr},
      {"beta", "   ", nullptr, nullptr},
      {"beta", "https://api.example:8443/api", nullptr, kNotOrigin},
      {"beta", "https://api.example/?x=1", nullptr, kNotOrigin},
      {"beta", "https://api.example/#top", nullptr, kNotOrigin},
      {"beta", "https://dev@api.example/", nullptr, kNotOrigin},
      {"beta", "ftp://api.example/", nullptr, kNotOrigin},
      {"beta", "no url at all", nullptr, "VELMORA_API_URL is not a URL; ignored"},
  };
  for (const auto& c : cases) {
    CaptureLog log;
    auto origin = api_origin_override(c.channel, std::string(c.value));
    EXPECT_EQ(origin, c.origin ? std::optional<std::string>(c.origin) : std::nullopt) << c.channel << " " << c.value;
    if (c.warning) {
      ASSERT_EQ(log.find(c.warning).size(), 1u) << c.value;
      EXPECT_EQ(log.find(c.warning)[0].target, "velmora_desktop_lib::state::app_info");
    } else {
      EXPECT_TRUE(log.records().empty()) << c.value;
    }
  }
  EXPECT_EQ(api_origin_override("beta", std::nullopt), std::nullopt);
}

TEST(InstallId, EncodesSixteenBytesAsTwentyTwoUrlSafeCharacters) {
  const std::uint8_t zeros[16] = {};
  EXPECT_EQ(encode_install_id(zeros), "AAAAAAAAAAAAAAAAAAAAAA");
  std::uint8_t ones[16];
  for (auto& b : ones) b = 0xFF;
  EXPECT_EQ(encode_install_id(ones), "_____________________w");
  const std::uint8_t mixed[16] = {0xFB, 0xEF, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(encode_install_id(mixed), "----AAAAAAAAAAAAAAAAAQ");
}

class AppInfoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    context.data_folder = temp.path();
    context.version = "2.0.4";
    context.channel = "stable";
    context.api_origin_override = "https://api.example";
  }
  fs::path id_file() const { return context.data_folder / "install-id"; }
  std::string file_text() const { return *util::read_file(id_file()); }

  fakes::TempDir temp{"velmora-appinfo-"};
  AppContext context;
};

TEST_F(AppInfoFiles, MakesAnInstallIdOnceAndServesTheCachedRecord) {
  CaptureLog log;
  auto first = collect_app_info(context);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->install_id.size(), 22u);
  EXPECT_TRUE(is_valid_install_id(first->install_id));
  EXPECT_EQ(file_text(), first->install_id);
  EXPECT_TRUE(log.records().empty());

  fs::remove(id_file());
  auto second = collect_app_info(context);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_FALSE(fs::exists(id_file()));
}

TEST_F(AppInfoFiles, RecordHasItsKeysInOrder) {
  auto info = collect_app_info(context);
  ASSERT_TRUE(info.ok());
#ifdef _WIN32
  EXPECT_EQ(info->platform, "WINDOWS");
#else
  EXPECT_EQ(info->platform, "LINUX");
#endif
  EXPECT_EQ(info->arch, "x86_64");
  EXPECT_FALSE(info->os_version.empty());
  EXPECT_FALSE(info->hostname.empty());
  EXPECT_LE(info->hostname.size(), 480u);
  auto json = to_json(*info);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "platform", "osVersion", "hostname", "installId", "arch",
                                            "channel", "apiOriginOverride"}));
  EXPECT_EQ(json["version"], "2.0.4");
  EXPECT_EQ(json["channel"], "stable");
  EXPECT_TRUE(json["apiOriginOverride"].is_null());
}

TEST_F(AppInfoFiles, KeepsAValidIdAcrossRestartsAndReplacesAnInvalidOne) {
  struct Case {
    std::string content;
    bool kept;
  };
  const Case cases[] = {
      {"abcdEFGH_-12\n", true},
      {"  " + std::string(64, 'x') + " ", true},
      {"abcdefg", false},
      {std::string(65, 'x'), false},
      {"abcdefgh.", false},
      {"abcd+efgh", false},
      {"", false},
  };
  for (const auto& c : cases) {
    AppContext next;  // a new process
    next.data_folder = context.data_folder;
    ASSERT_TRUE(util::write_file_atomic(id_file(), c.content).ok());
    CaptureLog log;
    auto info = collect_app_info(next);
    ASSERT_TRUE(info.ok());
    if (c.kept) {
      EXPECT_EQ(info->install_id, std::string(util::trim_white_space(c.content)));
      EXPECT_EQ(file_text(), c.content);
      EXPECT_TRUE(log.records().empty());
    } else {
      EXPECT_EQ(info->install_id.size(), 22u) << c.content;
      EXPECT_EQ(file_text(), info->install_id);
      EXPECT_EQ(log.find("the install id file is invalid; making a new one").size(), 1u) << c.content;
    }
  }
}

TEST_F(AppInfoFiles, UnreadableIdFileIsReplacedWithAWarning) {
  fs::create_directories(id_file() / "inner");  // a folder where the file should be
  AppContext ctx;
  ctx.data_folder = context.data_folder;
  CaptureLog log;
  auto info = collect_app_info(ctx);
  // The folder cannot be replaced by a file either: nothing can be saved.
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), error::BridgeError::make(error::ErrorCode::Internal, "could not save the install id"));
  EXPECT_EQ(log.find("could not read the install id; making a new one").size(), 1u);
  EXPECT_FALSE(ctx.cache.has_value());

  fs::remove_all(id_file());
  auto again = collect_app_info(ctx);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(file_text(), again->install_id);
}

TEST_F(AppInfoFiles, MissingDataFolderFailsWithoutCaching) {
  context.data_folder /= "missing";
  auto info = collect_app_info(context);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().message(), "could not save the install id");
  EXPECT_FALSE(context.cache.has_value());
}

TEST_F(AppInfoFiles, PrereleaseChannelReportsTheOverride) {
  context.channel = "beta";
  auto info = collect_app_info(context);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->api_origin_override, "https://api.example");
  EXPECT_EQ(to_json(*info)["apiOriginOverride"], "https://api.example");
}

}  // namespace
}  // namespace velmora::state::app_info
